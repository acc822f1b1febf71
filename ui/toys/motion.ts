/**
 * The toy stage's motion as plain state stepped once per frame. No three.js and no DOM
 * here: the stage reads the anchors, hands their places in, and copies the pose out.
 */
import { TOY_SLUGS, type ToySlug } from "./slugs";

/** Centre and size of an anchor, in CSS pixels of the window. */
export interface Place {
  x: number;
  y: number;
  size: number;
}

export interface ToyState {
  slug: ToySlug;
  i: number;
  vis: number;
  keep: Place | null;
  spin: number;
  spinTarget: number;
  drag: number;
  /** Coasting speed, in radians per 60 Hz frame. */
  dragV: number;
  turn: number;
  rx: number;
  ry: number;
}

export interface Drag {
  startX: number;
  slugs: readonly string[];
  pointerId: number;
}

export interface StageState {
  start: number;
  last: number;
  /** −1 to 1 across the window, y downwards. */
  pointer: { x: number; y: number };
  hovered: object | null;
  drag: Drag | null;
  reduced: boolean;
  toys: ToyState[];
}

export const clamp = (x: number): number => Math.min(1, Math.max(0, x));
export const smooth = (x: number): number => x * x * (3 - 2 * x);
/** Eases 0 → 1 with an overshoot of about 5 % near x ≈ 0.64. */
export const pop = (x: number): number => 1 + 2.2 * (x - 1) ** 3 + 1.2 * (x - 1) ** 2;

/** Whether a toy is still popping in or out: the screen is not yet what it settles to. */
export function popping(stage: Pick<StageState, "toys">): boolean {
  return stage.toys.some((toy) => toy.vis > 0.002 && toy.vis < 0.98);
}

export function createStage(now: number, reduced: boolean): StageState {
  return {
    start: now,
    last: now,
    pointer: { x: 0, y: 0 },
    hovered: null,
    drag: null,
    reduced,
    toys: TOY_SLUGS.map((slug, i) => ({
      slug,
      i,
      vis: 0,
      keep: null,
      spin: 0,
      spinTarget: 0,
      drag: 0,
      dragV: 0,
      turn: 0,
      rx: 0,
      ry: 0,
    })),
  };
}

/**
 * Seconds since start and the frame's delta, capped so a long pause doesn't jump. A frame
 * stamped before the stage's start (the browser stamps a frame when it begins) counts 0.
 */
export function advanceClock(stage: StageState, now: number): { t: number; dt: number } {
  const t = (now - stage.start) / 1000;
  const dt = Math.min(0.05, Math.max(0, (now - stage.last) / 1000));
  stage.last = now;
  return { t, dt };
}

/** Progress of the hero-to-card morph; 1 when the page has no hero section. */
export function scrollProgress(scrollY: number, heroHeight: number | null): number {
  if (heroHeight === null) return 1;
  const distance = 0.8 * heroHeight;
  // a hero of no height is passed as soon as it exists
  if (!(distance > 0)) return 1;
  return clamp(scrollY / distance);
}

export interface Anchors {
  hero: Place | null;
  card: Place | null;
  /** The card anchor asks for the continuous turn. */
  turn: boolean;
}

export interface Frame {
  t: number;
  dt: number;
  /** Scroll progress. */
  a: number;
  /**
   * A look at the anchors while the stage stands still: every ease reaches its goal at once
   * and the clock does not move, so one picture shows where the toys come to rest.
   */
  settle?: boolean;
}

export type Pose =
  { visible: false } | { visible: true; x: number; y: number; scale: number; rotation: [number, number, number] };

const HIDDEN: Pose = { visible: false };

/**
 * The easing rates are given per frame of a 60 Hz display. A frame that took dt seconds
 * counts as dt · 60 such frames (not a whole number on other displays) and eases as far
 * as that many 60 Hz frames would, so motion keeps its pace on a 144 Hz screen and on a
 * slow machine.
 */
export const FRAME_RATE = 60;

/** The share of the way an ease of `rate` per 60 Hz frame covers in `frames` of them. */
export function easeShare(rate: number, frames: number): number {
  return rate >= 1 ? 1 : 1 - Math.pow(1 - rate, frames);
}

/** One frame of one toy; `frame.dt` scales every per-frame rate. */
export function stepToy(stage: StageState, toy: ToyState, anchors: Anchors, frame: Frame): Pose {
  const { reduced } = stage;
  const from = anchors.hero ?? anchors.card;
  const to = anchors.card ?? anchors.hero;
  const present = from !== null && to !== null;
  const n = frame.settle ? Infinity : frame.dt * FRAME_RATE;

  const k = reduced ? 1 : present ? 0.09 : 0.16;
  toy.vis += ((present ? 1 : 0) - toy.vis) * easeShare(k, n);
  if (toy.vis < 0.002 && !present) return HIDDEN;

  const d = present ? smooth(clamp((frame.a - 0.05 * toy.i) / 0.8)) : 1;

  let place: Place;
  if (present) {
    place = {
      x: from.x + (to.x - from.x) * d,
      y: from.y + (to.y - from.y) * d,
      size: from.size + (to.size - from.size) * d,
    };
    toy.keep = place;
  } else if (toy.keep) {
    place = toy.keep;
  } else {
    return HIDDEN;
  }

  const { t, dt } = frame;
  const g = reduced ? 1 : smooth(clamp((t - 0.15 - 0.09 * toy.i) / 0.7));
  const s = place.size * g * Math.max(0, pop(toy.vis));
  const bob = reduced ? 0 : Math.sin(1.1 * t + 1.7 * toy.i) * place.size * 0.035;

  const tilt = easeShare(0.06, n);
  toy.rx += (stage.pointer.y * 0.35 - toy.rx) * tilt;
  toy.ry += (stage.pointer.x * 0.55 - toy.ry) * tilt;
  toy.spin += (toy.spinTarget - toy.spin) * easeShare(0.07, n);
  if (!(stage.drag && stage.drag.slugs.includes(toy.slug))) {
    // n frames of "drag += dragV; dragV *= 0.94", summed: the same coast at any rate
    const decay = Math.pow(0.94, n);
    toy.drag += (toy.dragV * (1 - decay)) / (1 - 0.94);
    toy.dragV *= decay;
  }
  if (!reduced && anchors.turn) toy.turn += 0.6 * dt;

  const sway = reduced ? 0 : Math.sin(0.6 * t + 2.1 * toy.i) * 0.28;
  const w = Math.sin(d * Math.PI) * 1.6;
  const f = (1 - toy.vis) * 2.4;

  return {
    visible: true,
    x: place.x,
    y: -(place.y + bob),
    scale: Math.max(s, 0.0001),
    rotation: [
      -0.18 + toy.rx + 0.3 * w,
      0.42 + toy.ry + sway + toy.spin + toy.drag + toy.turn + w + f,
      -0.8 * (1 - g) - 0.5 * (1 - toy.vis),
    ],
  };
}

function toysOf(stage: StageState, slugs: readonly string[]): ToyState[] {
  return stage.toys.filter((toy) => slugs.includes(toy.slug));
}

export function pointerMove(
  stage: StageState,
  e: { clientX: number; clientY: number; pointerId: number },
  view: { width: number; height: number },
): void {
  stage.pointer.x = (e.clientX / view.width) * 2 - 1;
  stage.pointer.y = (e.clientY / view.height) * 2 - 1;
  const drag = stage.drag;
  if (!drag || drag.pointerId !== e.pointerId) return;
  const delta = (e.clientX - drag.startX) * 0.012;
  drag.startX = e.clientX;
  for (const toy of toysOf(stage, drag.slugs)) {
    toy.drag += delta;
    // the last delta is what a release coasts with, even after the pointer rested
    toy.dragV = delta;
  }
}

/**
 * The pointer is now over `container` (the nearest hover container, or null).
 * `slugsInside` is asked only when the container changed.
 */
export function pointerOver(stage: StageState, container: object | null, slugsInside: () => readonly string[]): void {
  if (container === stage.hovered) return;
  stage.hovered = container;
  if (container === null || stage.reduced) return;
  for (const toy of toysOf(stage, slugsInside())) toy.spinTarget += 2 * Math.PI;
}

/** A press inside a drag container (`slugs` of its anchors) starts a drag; elsewhere nothing. */
export function pointerDown(stage: StageState, slugs: readonly string[] | null, e: { clientX: number; pointerId: number }): void {
  if (slugs === null) return;
  stage.drag = { startX: e.clientX, slugs, pointerId: e.pointerId };
}

export function pointerUp(stage: StageState, e: { pointerId: number }): void {
  if (stage.drag && stage.drag.pointerId === e.pointerId) stage.drag = null;
}
