/**
 * The anchors the stage follows. Each `ToyAnchor` registers its element here when it
 * mounts, so a frame never searches the document: it reads the layout of the registered
 * elements only, all reads and no writes, which costs at most one layout pass.
 */
import type { Anchors, Place } from "./motion";

export type AnchorKind = "card" | "hero";

interface Entry {
  el: HTMLElement;
  kind: AnchorKind;
  slug: string;
  turn: boolean;
}

// kind + slug → its anchors; a list is put in document order when it is read
const byKey = new Map<string, Entry[]>();
const keyOf = (kind: AnchorKind, slug: string) => kind + " " + slug;

const following = (a: Entry, b: Entry) => (a.el.compareDocumentPosition(b.el) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1);

/** Adds an anchor; the returned function takes it out again. */
export function registerAnchor(el: HTMLElement, kind: AnchorKind, slug: string, turn: boolean): () => void {
  const key = keyOf(kind, slug);
  const entry: Entry = { el, kind, slug, turn };
  const list = byKey.get(key) ?? [];
  list.push(entry);
  byKey.set(key, list);
  return () => {
    const at = list.indexOf(entry);
    if (at >= 0) list.splice(at, 1);
    if (list.length === 0 && byKey.get(key) === list) byKey.delete(key);
  };
}

function inOrder(list: Entry[]): Entry[] {
  // React may move a keyed element without re-mounting it, so order is checked, not kept
  if (list.length > 1) list.sort(following);
  return list;
}

/** The first anchor in document order that has a layout box; hidden subtrees count as absent. */
function findAnchor(kind: AnchorKind, slug: string): Entry | null {
  const list = byKey.get(keyOf(kind, slug));
  if (!list) return null;
  for (const entry of inOrder(list)) {
    if (entry.el.offsetWidth > 0) return entry;
  }
  return null;
}

export function placeOf(el: Element | null): Place | null {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  if (r.width === 0) return null;
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, size: Math.min(r.width, r.height) };
}

export function readAnchors(slug: string): Anchors {
  const hero = findAnchor("hero", slug);
  const card = findAnchor("card", slug);
  return { hero: placeOf(hero?.el ?? null), card: placeOf(card?.el ?? null), turn: card?.turn ?? false };
}

/** Slugs of the anchors inside a container, in document order. */
export function slugsInside(container: Element): string[] {
  const inside: Entry[] = [];
  for (const list of byKey.values()) for (const entry of list) if (container.contains(entry.el)) inside.push(entry);
  return inOrder(inside).map((entry) => entry.slug);
}

export function containerOf(target: EventTarget | null, attr: string): Element | null {
  return target instanceof Element ? target.closest(`[${attr}]`) : null;
}

/**
 * The page's `data-hero` section, looked up again only after the document changed.
 * `stop` ends the watch.
 */
export function watchHero(root: Document = document): { current(): HTMLElement | null; stop(): void } {
  let hero: HTMLElement | null = null;
  let stale = true;
  const observer = new MutationObserver(() => {
    stale = true;
  });
  observer.observe(root.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-hero"] });
  return {
    current() {
      if (stale) {
        hero = root.querySelector<HTMLElement>("[data-hero]");
        stale = false;
      }
      return hero;
    },
    stop: () => observer.disconnect(),
  };
}
