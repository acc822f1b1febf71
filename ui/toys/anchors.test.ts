import { expect, test } from "vitest";
import { containerOf, findAnchor, readAnchors, slugsInside } from "./anchors";

// jsdom has no layout: give the anchors boxes by hand.
function layout(el: Element, width: number, rect = { left: 10, top: 20, width, height: width }) {
  Object.defineProperty(el, "offsetWidth", { value: width });
  el.getBoundingClientRect = () => ({ ...rect, right: 0, bottom: 0, x: rect.left, y: rect.top, toJSON() {} }) as DOMRect;
}

test("an anchor without layout width counts as absent and the next one of the game is used", () => {
  document.body.innerHTML = `
    <div data-toy-card="rust" id="a"></div>
    <div data-toy-card="rust" id="b" data-toy-turn=""></div>
    <div data-toy-card="rust" id="c"></div>
    <div data-toy-hero="cs2" data-toy-turn=""></div>`;
  const [a, b, c] = ["a", "b", "c"].map((id) => document.getElementById(id)!);
  layout(a!, 0);
  layout(b!, 100, { left: 10, top: 20, width: 100, height: 60 });
  layout(c!, 50);
  expect(findAnchor(document, "data-toy-card", "rust")).toBe(b);
  expect(readAnchors(document, "rust")).toEqual({ hero: null, card: { x: 60, y: 50, size: 60 }, turn: true });
  // the turn mark of a hero anchor does not count
  layout(document.querySelector("[data-toy-hero]")!, 40);
  expect(readAnchors(document, "cs2").turn).toBe(false);
  expect(readAnchors(document, "cs2").hero).not.toBeNull();
});

test("containers name the slugs of the anchors inside them, in document order", () => {
  document.body.innerHTML = `
    <section data-toy-hover data-toy-drag>
      <div data-toy-card="valheim"></div><p><span id="t">x</span></p><div data-toy-hero="minecraft"></div>
    </section>`;
  const target = document.getElementById("t");
  const c = containerOf(target, "data-toy-hover")!;
  expect(c.tagName).toBe("SECTION");
  expect(slugsInside(c)).toEqual(["valheim", "minecraft"]);
  expect(containerOf(document.body, "data-toy-drag")).toBeNull();
  expect(containerOf(null, "data-toy-drag")).toBeNull();
});
