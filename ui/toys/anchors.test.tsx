import { render } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import { containerOf, readAnchors, registerAnchor, slugsInside, watchHero } from "./anchors";
import { ToyAnchor } from "./ToyAnchor";

// jsdom has no layout: give the anchors boxes by hand.
function layout(el: Element, width: number, rect = { left: 10, top: 20, width, height: width }) {
  Object.defineProperty(el, "offsetWidth", { value: width, configurable: true });
  el.getBoundingClientRect = () => ({ ...rect, right: 0, bottom: 0, x: rect.left, y: rect.top, toJSON() {} }) as DOMRect;
}

const unregister: (() => void)[] = [];
afterEach(() => {
  while (unregister.length) unregister.pop()!();
  document.body.innerHTML = "";
});

/** Puts `html` in the page and registers every element with an id as the anchor its attributes name. */
function page(html: string): Record<string, HTMLElement> {
  document.body.innerHTML = html;
  const out: Record<string, HTMLElement> = {};
  for (const el of document.querySelectorAll<HTMLElement>("[id]")) {
    out[el.id] = el;
    const card = el.getAttribute("data-toy-card");
    const hero = el.getAttribute("data-toy-hero");
    if (card === null && hero === null) continue;
    unregister.push(registerAnchor(el, card !== null ? "card" : "hero", (card ?? hero)!, el.hasAttribute("data-toy-turn")));
  }
  return out;
}

test("an anchor without layout width counts as absent and the next one of the game is used", () => {
  const { a, b, c, h } = page(`
    <div data-toy-card="rust" id="a"></div>
    <div data-toy-card="rust" id="b" data-toy-turn=""></div>
    <div data-toy-card="rust" id="c"></div>
    <div data-toy-hero="cs2" id="h" data-toy-turn=""></div>`);
  layout(a!, 0);
  layout(b!, 100, { left: 10, top: 20, width: 100, height: 60 });
  layout(c!, 50);
  expect(readAnchors("rust")).toEqual({ hero: null, card: { x: 60, y: 50, size: 60 }, turn: true });
  // the turn mark of a hero anchor does not count
  layout(h!, 40);
  expect(readAnchors("cs2").turn).toBe(false);
  expect(readAnchors("cs2").hero).not.toBeNull();
  expect(readAnchors("valheim")).toEqual({ hero: null, card: null, turn: false });
});

test("document order decides between two anchors of a game, also after the page moved them", () => {
  const { first, second } = page(`<div data-toy-card="rust" id="second"></div><div data-toy-card="rust" id="first"></div>`);
  layout(first!, 10, { left: 0, top: 0, width: 10, height: 10 });
  layout(second!, 20, { left: 100, top: 0, width: 20, height: 20 });
  expect(readAnchors("rust").card?.size).toBe(20);
  // a keyed list reordered: same elements, new order, no new registration
  document.body.prepend(first!);
  expect(readAnchors("rust").card?.size).toBe(10);
});

test("a frame reads only the registered anchors: no search of the document", () => {
  const { a } = page(`<div data-toy-card="minecraft" id="a"></div>`);
  layout(a!, 30);
  const searches = [
    vi.spyOn(document, "querySelector"),
    vi.spyOn(document, "querySelectorAll"),
    vi.spyOn(Element.prototype, "querySelectorAll"),
    vi.spyOn(Element.prototype, "querySelector"),
    vi.spyOn(document, "getElementsByTagName"),
  ];
  for (const slug of ["minecraft", "cs2", "rust", "valheim", "palworld"]) readAnchors(slug);
  for (const s of searches) expect(s).not.toHaveBeenCalled();
});

test("ToyAnchor registers while mounted, under its current slug", () => {
  const { container, rerender, unmount } = render(<ToyAnchor slug="valheim" turn />);
  const el = container.firstElementChild!;
  layout(el, 40);
  expect(readAnchors("valheim")).toMatchObject({ card: { size: 40 }, turn: true });
  rerender(<ToyAnchor slug="palworld" kind="hero" />);
  expect(readAnchors("valheim").card).toBeNull();
  expect(readAnchors("palworld").hero).toMatchObject({ size: 40 });
  unmount();
  expect(readAnchors("palworld").hero).toBeNull();
});

test("containers name the slugs of the anchors inside them, in document order", () => {
  const { t } = page(`
    <section data-toy-hover data-toy-drag>
      <div data-toy-card="valheim" id="v"></div><p><span id="t">x</span></p><div data-toy-hero="minecraft" id="m"></div>
    </section>
    <div data-toy-card="rust" id="r"></div>`);
  const c = containerOf(t!, "data-toy-hover")!;
  expect(c.tagName).toBe("SECTION");
  expect(slugsInside(c)).toEqual(["valheim", "minecraft"]);
  expect(containerOf(document.body, "data-toy-drag")).toBeNull();
  expect(containerOf(null, "data-toy-drag")).toBeNull();
});

test("the hero section is looked up again only after the document changed", async () => {
  const hero = watchHero();
  try {
    const query = vi.spyOn(document, "querySelector");
    expect(hero.current()).toBeNull();
    expect(hero.current()).toBeNull();
    expect(query).toHaveBeenCalledTimes(1);
    const section = document.createElement("section");
    section.setAttribute("data-hero", "");
    document.body.append(section);
    await Promise.resolve(); // mutation records arrive as a microtask
    expect(hero.current()).toBe(section);
    expect(hero.current()).toBe(section);
    expect(query).toHaveBeenCalledTimes(2);
    section.removeAttribute("data-hero");
    await Promise.resolve();
    expect(hero.current()).toBeNull();
  } finally {
    hero.stop();
  }
});
