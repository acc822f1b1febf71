import { describe, expect, test } from "vitest";
import { BOX_SLACK, BOX_STEP, canvasBox, type Box, type Extent } from "./box";

const view = { width: 960, height: 620 };
const around = (x: number, y: number, r: number): Extent => ({ left: x - r, right: x + r, top: y - r, bottom: y + r });
const holds = (b: Box, e: Extent) => b.x <= e.left && b.y <= e.top && b.x + b.width >= e.right && b.y + b.height >= e.bottom;

describe("canvas box", () => {
  test("covers every toy shown, in whole steps, and nothing when no toy is shown", () => {
    const toys = [around(200, 150, 60), around(700, 400, 40)];
    const b = canvasBox(toys, null, view)!;
    for (const e of toys) expect(holds(b, e)).toBe(true);
    expect(b.width % BOX_STEP).toBe(0);
    expect(b.height % BOX_STEP).toBe(0);
    expect(b.width).toBeLessThan(960);
    expect(canvasBox([], b, view)).toBeNull();
    expect(canvasBox([around(-200, 100, 50)], null, view)).toBeNull();
  });

  test("a toy bobbing and turning inside its box leaves the box as it is", () => {
    let b = canvasBox([around(500, 300, 100)], null, view)!;
    for (let i = 0; i < 60; i++) {
      const next = canvasBox([around(500 + Math.sin(i) * 3, 300 + Math.cos(i) * 3, 100 - (i % 7))], b, view)!;
      expect(next).toBe(b);
      b = next;
    }
    // growing past it makes a larger box; shrinking well below it a smaller one
    const grown = canvasBox([around(500, 300, 140)], b, view)!;
    expect(grown.width).toBeGreaterThan(b.width);
    const shrunk = canvasBox([around(500, 300, 140 - BOX_SLACK)], grown, view)!;
    expect(shrunk.width).toBeLessThan(grown.width);
  });

  test("stays inside the window at its edges", () => {
    for (const e of [around(5, 5, 80), around(955, 615, 80), around(480, 310, 2000)]) {
      const b = canvasBox([e], null, view)!;
      expect(b.x).toBeGreaterThanOrEqual(0);
      expect(b.y).toBeGreaterThanOrEqual(0);
      expect(b.x + b.width).toBeLessThanOrEqual(960);
      expect(b.y + b.height).toBeLessThanOrEqual(620);
      // what lies inside the window is covered
      const inside = {
        left: Math.max(0, e.left),
        top: Math.max(0, e.top),
        right: Math.min(960, e.right),
        bottom: Math.min(620, e.bottom),
      };
      expect(holds(b, inside)).toBe(true);
    }
  });
});
