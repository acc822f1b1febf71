/** Reading the anchor contract from the page. */
import type { Anchors, Place } from "./motion";

/** The first anchor in document order that has a layout box; hidden subtrees count as absent. */
export function findAnchor(root: ParentNode, attr: string, slug: string): HTMLElement | null {
  for (const el of root.querySelectorAll<HTMLElement>(`[${attr}="${slug}"]`)) {
    if (el.offsetWidth > 0) return el;
  }
  return null;
}

export function placeOf(el: Element | null): Place | null {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  if (r.width === 0) return null;
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, size: Math.min(r.width, r.height) };
}

export function readAnchors(root: ParentNode, slug: string): Anchors {
  const hero = placeOf(findAnchor(root, "data-toy-hero", slug));
  const cardEl = findAnchor(root, "data-toy-card", slug);
  return { hero, card: placeOf(cardEl), turn: cardEl?.hasAttribute("data-toy-turn") ?? false };
}

/** Slugs of the anchors inside a container, in document order. */
export function slugsInside(container: Element): string[] {
  const out: string[] = [];
  for (const el of container.querySelectorAll("[data-toy-card], [data-toy-hero]")) {
    const slug = el.getAttribute("data-toy-card") ?? el.getAttribute("data-toy-hero");
    if (slug !== null) out.push(slug);
  }
  return out;
}

export function containerOf(target: EventTarget | null, attr: string): Element | null {
  return target instanceof Element ? target.closest(`[${attr}]`) : null;
}
