/**
 * The part of the window the stage's canvas covers: the box around every toy shown, kept
 * inside the window. Its size moves in steps and shrinks only by a good margin, since a
 * new size means a new drawing buffer; its place follows the toys freely.
 */

/** What a toy covers on the page, in CSS pixels. */
export interface Extent {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Sizes are whole multiples of this. */
export const BOX_STEP = 32;
/** A box shrinks once it is this much larger than needed. */
export const BOX_SLACK = 96;
/** Room for the antialiased edge. */
const EDGE = 2;

/** One axis: the box's start and size, given the previous ones. */
function span(lo: number, hi: number, limit: number, was: { at: number; size: number } | null): [number, number] {
  const from = Math.max(0, Math.floor(lo - EDGE));
  const to = Math.min(limit, Math.ceil(hi + EDGE));
  const need = to - from;
  let size = Math.min(limit, Math.ceil(need / BOX_STEP) * BOX_STEP);
  if (was && was.size >= need && was.size - need < BOX_SLACK) size = Math.min(was.size, limit);
  // a box that still holds the toys stays where it is: moving it repaints the page beneath
  if (was && was.size === size && was.at <= from && was.at + size >= to) return [was.at, size];
  // keep the whole box in the window: a box against the far edge grows back towards the near one
  return [Math.max(0, Math.min(from - Math.floor((size - need) / 2), limit - size)), size];
}

/**
 * The box for the toys in `extents`, or null when none is shown or all lie outside the
 * window. Returns `was` itself when nothing changed.
 */
export function canvasBox(extents: readonly Extent[], was: Box | null, view: { width: number; height: number }): Box | null {
  if (extents.length === 0) return null;
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const e of extents) {
    left = Math.min(left, e.left);
    right = Math.max(right, e.right);
    top = Math.min(top, e.top);
    bottom = Math.max(bottom, e.bottom);
  }
  const width = Math.floor(view.width);
  const height = Math.floor(view.height);
  if (right <= 0 || bottom <= 0 || left >= width || top >= height || width <= 0 || height <= 0) return null;
  const [x, w] = span(left, right, width, was && { at: was.x, size: was.width });
  const [y, h] = span(top, bottom, height, was && { at: was.y, size: was.height });
  if (was && was.x === x && was.y === y && was.width === w && was.height === h) return was;
  return { x, y, width: w, height: h };
}
