import { describe, expect, test } from "vitest";
import {
  advanceClock,
  createStage,
  pointerDown,
  pointerMove,
  pointerOver,
  pointerUp,
  pop,
  popping,
  scrollProgress,
  stepToy,
  type Anchors,
  type Place,
  type Pose,
  type StageState,
} from "./motion";

const CARD: Place = { x: 300, y: 200, size: 120 };
const HERO: Place = { x: 100, y: 80, size: 300 };
const none: Anchors = { hero: null, card: null, turn: false };
const card = (turn = false): Anchors => ({ hero: null, card: CARD, turn });

/** Steps the whole stage `n` frames of 1/`hz` s (60 Hz unless given); `anchors` per slug, default none. */
function run(stage: StageState, n: number, anchors: Partial<Record<string, Anchors>>, a = 1, hz = 60): Pose[] {
  let poses: Pose[] = [];
  for (let f = 0; f < n; f++) {
    const { t, dt } = advanceClock(stage, stage.last + 1000 / hz);
    poses = stage.toys.map((toy) => stepToy(stage, toy, anchors[toy.slug] ?? none, { t, dt, a }));
  }
  return poses;
}

const shown = (p: Pose | undefined) => {
  if (!p?.visible) throw new Error("toy hidden");
  return p;
};

describe("presence", () => {
  test("popping holds while a toy grows in or shrinks out, and not once it stands or is gone", () => {
    const stage = createStage(0, false);
    expect(popping(stage)).toBe(false);
    const seen: boolean[] = [];
    for (let f = 1; f <= 60; f++) seen.push((run(stage, 1, { minecraft: card() }), popping(stage)));
    expect(seen.slice(0, 40).every(Boolean)).toBe(true);
    expect(seen.at(-1)).toBe(false);
    run(stage, 1, {});
    expect(popping(stage)).toBe(true);
    run(stage, 60, {});
    expect(popping(stage)).toBe(false);
  });

  test("vis passes 0.99 on the 49th frame, with the pop overshooting by about 5 %", () => {
    const stage = createStage(0, false);
    const toy = stage.toys[0]!;
    let peak = 0;
    for (let f = 1; f <= 49; f++) {
      run(stage, 1, { minecraft: card() });
      peak = Math.max(peak, pop(toy.vis));
      if (f === 48) expect(toy.vis).toBeLessThan(0.99);
    }
    expect(toy.vis).toBeGreaterThan(0.99);
    expect(peak).toBeGreaterThan(1.05);
    expect(peak).toBeLessThan(1.06);
  });

  test("a toy whose anchor goes shrinks at its last place and is hidden on the 36th frame", () => {
    const stage = createStage(0, false);
    run(stage, 400, { rust: card() });
    stage.toys[2]!.vis = 1;
    for (let f = 1; f <= 36; f++) {
      const pose = run(stage, 1, {})[2]!;
      if (f < 36) expect(shown(pose).x).toBe(CARD.x);
      else expect(pose.visible).toBe(false);
    }
  });

  test("a returning anchor grows the toy again from its current vis", () => {
    const stage = createStage(0, false);
    run(stage, 400, { cs2: card() });
    run(stage, 10, {});
    const before = stage.toys[1]!.vis;
    run(stage, 1, { cs2: card() });
    expect(stage.toys[1]!.vis).toBeCloseTo(before + (1 - before) * 0.09, 12);
  });

  test("a toy that never had an anchor stays hidden and does not move", () => {
    const stage = createStage(0, false);
    stage.pointer = { x: 1, y: 1 };
    expect(run(stage, 30, {})[4]).toEqual({ visible: false });
    expect(stage.toys[4]!.ry).toBe(0);
  });

  test("pop-in: toy i rolls in during 0.7 s from 0.15 + 0.09·i s", () => {
    const stage = createStage(0, false);
    const anchors = { minecraft: card(), palworld: card() };
    let poses = run(stage, 12, anchors); // t = 0.2
    expect(shown(poses[4]).scale).toBe(0.0001);
    expect(shown(poses[4]).rotation[2]).toBeLessThan(-0.8);
    poses = run(stage, 120, anchors); // t = 2.2
    expect(shown(poses[4]).rotation[2]).toBeCloseTo(0, 2);
    expect(shown(poses[0]).scale).toBeCloseTo(CARD.size, 0);
  });
});

describe("the same pace at any frame rate", () => {
  /** Seconds until `done` first holds, stepping at `hz`, after `setup`. */
  const secondsUntil = (
    hz: number,
    step: (stage: StageState) => void,
    done: (stage: StageState) => boolean,
    stage: StageState,
  ) => {
    for (let f = 1; f < 100 * hz; f++) {
      step(stage);
      if (done(stage)) return f / hz;
    }
    return Infinity;
  };

  test.each([144, 20])("at %i Hz an anchor grows in, a spin and a coast settle, and a toy leaves as at 60 Hz", (hz) => {
    const both = (fn: (stage: StageState, hz: number) => number) => [
      fn(createStage(0, false), 60),
      fn(createStage(0, false), hz),
    ];
    const within = ([at60, atHz]: number[]) => expect(Math.abs(atHz! - at60!)).toBeLessThanOrEqual(1 / hz + 1e-9);

    // vis passes 0.99 at 49/60 s
    const grow = both((stage, rate) =>
      secondsUntil(
        rate,
        (s) => run(s, 1, { minecraft: card() }, 1, rate),
        (s) => s.toys[0]!.vis > 0.99,
        stage,
      ),
    );
    expect(grow[0]).toBeCloseTo(49 / 60, 9);
    within(grow);

    // hidden 36/60 s after the anchor went
    const leave = both((stage, rate) => {
      run(stage, 400, { rust: card() }, 1, 60);
      stage.toys[2]!.vis = 1;
      return secondsUntil(
        rate,
        (s) => run(s, 1, {}, 1, rate),
        (s) => s.toys[2]!.vis < 0.002,
        stage,
      );
    });
    expect(leave[0]).toBeCloseTo(36 / 60, 9);
    within(leave);

    // after one second, the hover spin and a released drag have come as far
    const after1s = (stage: StageState, rate: number) => {
      run(stage, 60, { cs2: card() }, 1, 60);
      pointerOver(stage, {}, () => ["cs2"]);
      stage.toys[1]!.dragV = 0.12;
      run(stage, rate, { cs2: card() }, 1, rate);
      return [stage.toys[1]!.spin, stage.toys[1]!.drag];
    };
    const [spin60, drag60] = after1s(createStage(0, false), 60);
    const [spinHz, dragHz] = after1s(createStage(0, false), hz);
    expect(spinHz).toBeCloseTo(spin60!, 6);
    expect(dragHz).toBeCloseTo(drag60!, 6);
  });

  test("a frame stamped before the stage's start moves nothing back", () => {
    const stage = createStage(1000, false);
    expect(advanceClock(stage, 990).dt).toBe(0);
  });
});

describe("pose at rest", () => {
  test("centre pointer, no hero: the toy stands at its card with the resting lean plus sway", () => {
    const stage = createStage(0, false);
    const pose = shown(run(stage, 600, { valheim: card() })[3]);
    const t = 600 / 60;
    expect(pose.rotation[0]).toBeCloseTo(-0.18, 6);
    expect(pose.rotation[1]).toBeCloseTo(0.42 + Math.sin(0.6 * t + 2.1 * 3) * 0.28, 3);
    const bob = Math.sin(1.1 * t + 1.7 * 3) * CARD.size * 0.035;
    expect(pose.x).toBe(CARD.x);
    expect(pose.y).toBeCloseTo(-(CARD.y + bob), 6);
  });

  test("the pointer at the bottom-right corner adds 0.55 rad about y and 0.35 about x", () => {
    const stage = createStage(0, true);
    run(stage, 10, { cs2: card() });
    pointerMove(stage, { clientX: 960, clientY: 620, pointerId: 1 }, { width: 960, height: 620 });
    const pose = shown(run(stage, 400, { cs2: card() })[1]);
    expect(pose.rotation[0]).toBeCloseTo(-0.18 + 0.35, 6);
    expect(pose.rotation[1]).toBeCloseTo(0.42 + 0.55, 6);
  });

  test("the continuous turn runs at 0.6 rad/s, and a long gap counts 0.05 s", () => {
    const stage = createStage(0, false);
    run(stage, 60, { minecraft: card(true), cs2: card(false) });
    expect(stage.toys[0]!.turn).toBeCloseTo(0.6, 6);
    expect(stage.toys[1]!.turn).toBe(0);
    const { t, dt } = advanceClock(stage, stage.last + 30_000);
    stepToy(stage, stage.toys[0]!, card(true), { t, dt, a: 1 });
    expect(stage.toys[0]!.turn).toBeCloseTo(0.63, 6);
  });
});

describe("pointer", () => {
  test("a 100 px drag turns the dragged toys by 1.2 rad, and a release coasts d / (1 − 0.94) further", () => {
    const stage = createStage(0, false);
    const anchors = { minecraft: card(), cs2: card(), rust: card() };
    run(stage, 5, anchors);
    pointerDown(stage, ["minecraft", "cs2"], { clientX: 100, pointerId: 7 });
    for (let x = 110; x <= 200; x += 10) {
      pointerMove(stage, { clientX: x, clientY: 50, pointerId: 7 }, { width: 960, height: 620 });
      run(stage, 1, anchors); // no coasting while held
    }
    expect(stage.toys[0]!.drag).toBeCloseTo(1.2, 9);
    expect(stage.toys[1]!.drag).toBeCloseTo(1.2, 9);
    expect(stage.toys[2]!.drag).toBe(0);
    // another pointer's moves and releases do nothing to this drag
    pointerMove(stage, { clientX: 900, clientY: 50, pointerId: 8 }, { width: 960, height: 620 });
    pointerUp(stage, { pointerId: 8 });
    expect(stage.drag).not.toBeNull();
    pointerUp(stage, { pointerId: 7 });
    run(stage, 2000, anchors);
    const d = 0.12;
    expect(stage.toys[0]!.drag).toBeCloseTo(1.2 + d / (1 - 0.94), 6);
  });

  test("a press outside any drag container leaves the drag as it was", () => {
    const stage = createStage(0, false);
    pointerDown(stage, ["rust"], { clientX: 5, pointerId: 1 });
    pointerDown(stage, null, { clientX: 9, pointerId: 2 });
    expect(stage.drag).toEqual({ startX: 5, slugs: ["rust"], pointerId: 1 });
  });

  test("entering a hover container spins its toys one turn; moving inside it spins nothing more", () => {
    const stage = createStage(0, false);
    const card1 = {};
    const inside = () => ["palworld"];
    pointerOver(stage, card1, inside);
    pointerOver(stage, card1, inside);
    expect(stage.toys[4]!.spinTarget).toBeCloseTo(2 * Math.PI);
    pointerOver(stage, null, inside);
    pointerOver(stage, card1, inside);
    expect(stage.toys[4]!.spinTarget).toBeCloseTo(4 * Math.PI);
    run(stage, 400, { palworld: card() });
    expect(stage.toys[4]!.spin).toBeCloseTo(4 * Math.PI, 6);
  });
});

test("reduced motion: no pop-in, bob, sway, spin or turn, instant presence; tilt, drag and morph remain", () => {
  const stage = createStage(0, true);
  pointerOver(stage, {}, () => ["minecraft"]);
  pointerMove(stage, { clientX: 960, clientY: 0, pointerId: 1 }, { width: 960, height: 620 });
  let pose = shown(run(stage, 1, { minecraft: card(true) })[0]);
  expect(stage.toys[0]!.vis).toBe(1);
  expect(pose.scale).toBe(CARD.size);
  expect(pose.y).toBe(-CARD.y);
  expect(pose.rotation[2]).toBeCloseTo(0, 12);
  expect(pose.rotation[1]).toBeCloseTo(0.42 + 0.55 * 0.06, 9);

  pointerDown(stage, ["minecraft"], { clientX: 0, pointerId: 1 });
  pointerMove(stage, { clientX: 100, clientY: 0, pointerId: 1 }, { width: 960, height: 620 });
  pose = shown(run(stage, 200, { minecraft: card(true) })[0]);
  expect(stage.toys[0]!.spinTarget).toBe(0);
  expect(stage.toys[0]!.turn).toBe(0);
  expect(pose.rotation[1]).toBeCloseTo(0.42 + 0.55 * (100 / 480 - 1) + 1.2, 3);

  expect(run(stage, 1, {})[0]).toEqual({ visible: false });

  const morph = shown(run(stage, 1, { minecraft: { hero: HERO, card: CARD, turn: false } }, 0.4)[0]);
  expect(morph.x).toBeCloseTo(HERO.x + (CARD.x - HERO.x) * 0.5, 9);
});

describe("hero-to-card morph", () => {
  // a data-hero section 500 px high: the morph runs over 400 px of scroll
  const both: Anchors = { hero: HERO, card: CARD, turn: false };
  const at = (slugIndex: number, scroll: number) => {
    const stage = createStage(0, true);
    const slug = stage.toys[slugIndex]!.slug;
    return shown(run(stage, 1, { [slug]: both }, scrollProgress(scroll, 500))[slugIndex]);
  };

  test.each([0, 1, 4])("toy %i stands at the hero at scroll 0 and at its card from (0.8 + 0.05·i) · 400 px", (i) => {
    const start = at(i, 0);
    expect([start.x, start.y, start.scale]).toEqual([HERO.x, -HERO.y, HERO.size]);
    const done = (0.8 + 0.05 * i) * 400;
    const end = at(i, done);
    expect(end.x).toBeCloseTo(CARD.x, 9);
    expect(end.scale).toBeCloseTo(CARD.size, 9);
    expect(at(i, done - 20).x).not.toBeCloseTo(CARD.x, 1);
  });

  test("halfway it twists by 1.6 rad about y and 0.48 about x", () => {
    const mid = at(0, 160); // a = 0.4, d = smooth(0.5) = 0.5
    expect(mid.rotation[0]).toBeCloseTo(-0.18 + 0.48, 9);
    expect(mid.rotation[1]).toBeCloseTo(0.42 + 1.6, 9);
  });

  test("the card alone, or a hero section of no height, gives progress 1 and no twist", () => {
    expect(scrollProgress(123, null)).toBe(1);
    expect(scrollProgress(0, 0)).toBe(1);
    expect(scrollProgress(-50, 500)).toBe(0);
    const stage = createStage(0, true);
    const pose = shown(run(stage, 1, { rust: { hero: HERO, card: null, turn: false } }, 0.5)[2]);
    expect(pose.x).toBe(HERO.x);
  });
});
