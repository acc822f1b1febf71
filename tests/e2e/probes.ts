/**
 * Checks that run inside the page, as plain script text, so the browser suites and
 * the real host's suite measure the same things on the real screens.
 */

/** Clears the marks FOCUS_PROBE leaves, before a new round of tabbing. */
export const FOCUS_RESET = `(() => {
  for (const el of document.querySelectorAll("[data-focus-probed]")) el.removeAttribute("data-focus-probed");
  document.activeElement?.blur?.();
})()`;

/** The sign-in heading: its rendered line count and whether any line sticks out of it. */
export const HEADLINE_PROBE = `(() => {
  const h = document.querySelector("main h1");
  if (!h) return null;
  const tops = new Set();
  const walk = document.createTreeWalker(h, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const range = document.createRange();
    range.selectNodeContents(n);
    for (const r of range.getClientRects()) if (r.width > 1) tops.add(Math.round(r.top));
  }
  const box = h.getBoundingClientRect();
  const widest = Math.max(...[...h.children].map((c) => c.getBoundingClientRect().width));
  return { lines: tops.size, width: box.width, widest, fontSize: parseFloat(getComputedStyle(h).fontSize) };
})()`;

/** The showcase card's box and the code row's right edge against its column's. */
export const LAYOUT_PROBE = `(() => {
  const card = document.querySelector("main [data-toy-drag]");
  const column = document.querySelector("main > div");
  const row = document.querySelector("main [role=group]");
  const r = card ? card.getBoundingClientRect() : null;
  return {
    showcase: r ? [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 10) / 10) : null,
    column: column ? Math.round(column.getBoundingClientRect().right) : null,
    code: row ? Math.round(row.lastElementChild.getBoundingClientRect().right) : null,
  };
})()`;

/**
 * The focused element's ring against the surface it is drawn on (the ring lies 2 px
 * outside the element: the backgrounds of its ancestors, composited), as a WCAG
 * contrast ratio. null when nothing is focused.
 */
export const FOCUS_PROBE = `(() => {
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return null;
  // a second visit ends a round of tabbing; the mark is cleared before each round
  const again = el.hasAttribute("data-focus-probed");
  el.setAttribute("data-focus-probed", "");
  const what = (el.getAttribute("aria-label") || el.textContent || el.tagName).trim().replace(/\\s+/g, " ").slice(0, 40);
  // the ring as it settles: colour transitions (transition-colors) would show a step on the way
  const saved = el.style.transition;
  el.style.transition = "none";
  const style = getComputedStyle(el);
  const cs = { outlineStyle: style.outlineStyle, outlineWidth: style.outlineWidth, outlineColor: style.outlineColor };
  el.style.transition = saved;
  if (!el.matches(":focus-visible") || cs.outlineStyle === "none" || parseFloat(cs.outlineWidth) < 2)
    return { what, again, ring: cs.outlineStyle + " " + cs.outlineWidth, bg: "", ratio: 0 };
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const g = canvas.getContext("2d", { willReadFrequently: true });
  const paint = (colours) => {
    g.clearRect(0, 0, 1, 1);
    for (const c of colours) {
      g.fillStyle = "#010203";
      g.fillStyle = c;
      if (g.fillStyle === "#010203") throw new Error("colour not understood: " + c);
      g.fillRect(0, 0, 1, 1);
    }
    const d = g.getImageData(0, 0, 1, 1).data;
    return [d[0], d[1], d[2]];
  };
  const layers = ["#08080b"];
  const chain = [];
  for (let n = el.parentElement; n && n !== document.documentElement; n = n.parentElement) chain.push(getComputedStyle(n).backgroundColor);
  layers.push(...chain.reverse());
  const bg = paint(layers);
  const ring = paint([...layers, cs.outlineColor]);
  const lum = (rgb) => rgb.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [a, b] = [lum(ring), lum(bg)];
  return { what, again, ring: ring.join(","), bg: bg.join(","), ratio: Math.round(((Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)) * 100) / 100 };
})()`;
