import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import * as THREE from "three";
import { RoomEnvironment } from "three/examples/jsm/environments/RoomEnvironment.js";
import * as models from "./models";
import { registerAnchor } from "./anchors";
import { startStage, type StageModules } from "./stage";
import { WARM_EVENT, WARM_WAIT_MS } from "./warmWait";

// jsdom has no WebGL: a stand-in renderer records what the stage asks of it.
class FakeRenderer {
  static made: FakeRenderer[] = [];
  static fail = false;
  calls: string[] = [];
  canvas: HTMLCanvasElement;
  constructor({ canvas }: { canvas: HTMLCanvasElement }) {
    if (FakeRenderer.fail) throw new Error("Error creating WebGL context.");
    this.canvas = canvas;
    FakeRenderer.made.push(this);
  }
  setPixelRatio(r: number) {
    this.calls.push(`ratio ${r}`);
  }
  setSize(w: number, h: number, style: boolean) {
    this.calls.push(`size ${w}x${h} ${style}`);
  }
  compileAsync() {
    this.calls.push("compile");
    return Promise.resolve();
  }
  render(scene: THREE.Scene) {
    this.calls.push("render");
    lastScene = scene;
  }
  dispose() {
    this.calls.push("dispose");
  }
  forceContextLoss() {
    this.calls.push("lose");
  }
  forceContextRestore() {
    this.calls.push("restore");
    setTimeout(() => this.canvas.dispatchEvent(new Event("webglcontextrestored")), 5);
  }
  get renders() {
    return this.calls.filter((c) => c === "render").length;
  }
}
class FakePmrem {
  fromScene() {
    return { texture: new THREE.Texture(), dispose() {} };
  }
  dispose() {}
}
let lastScene: THREE.Scene | null = null;

const mods = (): StageModules => ({
  three: { ...THREE, WebGLRenderer: FakeRenderer, PMREMGenerator: FakePmrem } as unknown as typeof THREE,
  models,
  environment: async () => null,
  room: async () => RoomEnvironment,
});

let frames: Map<number, FrameRequestCallback>;
let focused: boolean;
let hidden: boolean;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "Date"] });
  FakeRenderer.made = [];
  FakeRenderer.fail = false;
  lastScene = null;
  frames = new Map();
  let id = 0;
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => (frames.set(++id, cb), id));
  vi.stubGlobal("cancelAnimationFrame", (n: number) => frames.delete(n));
  focused = true;
  hidden = false;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  // the stand-in renderer needs no context of its own
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
});
afterEach(() => {
  anchors.splice(0).forEach((unregister) => unregister());
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  document.documentElement.removeAttribute("data-toys");
});

const flush = async () => {
  for (let i = 0; i < 30; i++) await vi.advanceTimersByTimeAsync(1);
};
const toysAttr = () => document.documentElement.getAttribute("data-toys");
/** Runs the pending animation frame, if any, 16 ms on; true when there was one. */
const step = () => {
  const next = [...frames][0];
  vi.advanceTimersByTime(16);
  if (!next) return false;
  frames.delete(next[0]);
  next[1](performance.now());
  return true;
};
const setFocus = (f: boolean) => {
  focused = f;
  window.dispatchEvent(new Event(f ? "focus" : "blur"));
};
const setHidden = (h: boolean) => {
  hidden = h;
  document.dispatchEvent(new Event("visibilitychange"));
};
const anchors: (() => void)[] = [];
function anchor(slug: string, rect = { x: 400, y: 200, width: 200, height: 200 }) {
  const el = document.createElement("div");
  Object.defineProperty(el, "offsetWidth", { value: rect.width });
  el.getBoundingClientRect = () => DOMRect.fromRect(rect);
  const unregister = registerAnchor(el, "card", slug, true);
  anchors.push(unregister);
  return unregister;
}
const cs2Pivot = () => lastScene!.children.filter((c) => c instanceof THREE.Group)[1]!;

describe("stage lifecycle", () => {
  test("runs once the modules arrive and the shaders are compiled, and frees everything on stop", async () => {
    const add = vi.spyOn(window, "addEventListener");
    const remove = vi.spyOn(window, "removeEventListener");
    const canvas = document.createElement("canvas");
    const unregister = anchor("cs2");
    const stop = startStage(canvas, async () => mods());
    expect(toysAttr()).toBeNull();
    await flush();

    expect(toysAttr()).toBe("on");
    const pointer = add.mock.calls.filter(([type]) => String(type).startsWith("pointer"));
    expect(pointer.map(([type]) => type)).toEqual(["pointermove", "pointerover", "pointerdown", "pointerup", "pointercancel"]);
    expect(pointer.every(([, , opts]) => (opts as AddEventListenerOptions).passive)).toBe(true);
    const r = FakeRenderer.made[0]!;
    expect(r.calls).toContain("compile");
    expect(frames.size).toBe(1);
    // a frame requests the next one first, then draws, on a canvas only as large as the toy's box
    step();
    expect(frames.size).toBe(1);
    expect(r.calls.at(-1)).toBe("render");
    const width = parseFloat(canvas.style.width);
    expect(width).toBeGreaterThan(0);
    expect(width).toBeLessThanOrEqual(400);
    expect(canvas.style.transform).toMatch(/^translate\(/);

    stop();
    unregister();
    expect(toysAttr()).toBeNull();
    expect(frames.size).toBe(0);
    for (const [type, fn] of pointer) expect(remove).toHaveBeenCalledWith(type, fn);
    expect(remove.mock.calls.map(([type]) => type)).toEqual(expect.arrayContaining(["focus", "blur"]));
    expect(r.calls.slice(-2)).toEqual(["dispose", "lose"]);
    expect(canvas.style.cssText).toBe("");
    expect(vi.getTimerCount()).toBe(0);
  });

  test("a frame that would draw the last picture again is not drawn", async () => {
    // no anchor on the page: no toy is shown, the canvas is hidden and nothing is drawn
    const canvas = document.createElement("canvas");
    const stop = startStage(canvas, async () => mods());
    await flush();
    const r = FakeRenderer.made[0]!;
    step();
    step();
    expect(r.renders).toBe(0);
    expect(canvas.style.visibility).toBe("hidden");
    // a toy that comes into the page moves on every frame, and every frame is drawn
    const unregister = anchor("cs2");
    step();
    step();
    step();
    expect(r.renders).toBe(3);
    expect(canvas.style.visibility).toBe("");
    unregister();
    stop();
  });

  test("a stop while loading ends the start-up before any renderer is made", async () => {
    let arrive!: (m: StageModules) => void;
    const stop = startStage(document.createElement("canvas"), () => new Promise((r) => (arrive = r)));
    stop();
    arrive(mods());
    await flush();
    expect(FakeRenderer.made).toHaveLength(0);
    expect(toysAttr()).toBeNull();
  });

  test("on a first start it compiles only once the host's shader warm-up is over, or at the wait's limit", async () => {
    const w = window as Window & { __ZELVO_WARMUP__?: string };
    try {
      for (const end of ["word", "limit"] as const) {
        w.__ZELVO_WARMUP__ = "pending";
        anchor("cs2");
        const stop = startStage(document.createElement("canvas"), async () => mods());
        await flush();
        const r = FakeRenderer.made.at(-1)!;
        expect(r.calls).not.toContain("compile");
        expect(toysAttr()).toBeNull();
        if (end === "word") window.dispatchEvent(new Event(WARM_EVENT));
        else await vi.advanceTimersByTimeAsync(WARM_WAIT_MS);
        await flush();
        expect(r.calls).toContain("compile");
        expect(toysAttr()).toBe("on");
        stop();
        anchors.splice(0).forEach((unregister) => unregister());
      }
    } finally {
      delete w.__ZELVO_WARMUP__;
    }
  });

  test.each([
    ["no WebGL", () => ((FakeRenderer.fail = true), Promise.resolve(mods()))],
    ["a module that fails to load", () => Promise.reject(new Error("load failed"))],
  ])("%s: a quiet stop with no listener, no frame and no data-toys", async (_, load) => {
    const add = vi.spyOn(window, "addEventListener");
    const stop = startStage(document.createElement("canvas"), load);
    await flush();
    expect(toysAttr()).toBeNull();
    expect(frames.size).toBe(0);
    expect(add.mock.calls.filter(([type]) => String(type).startsWith("pointer"))).toEqual([]);
    stop();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("stage beside a game", () => {
  test("without the focus it stands on its last picture and goes on from there on return", async () => {
    const unregister = anchor("cs2");
    const stop = startStage(document.createElement("canvas"), async () => mods());
    await flush();
    const r = FakeRenderer.made[0]!;
    for (let i = 0; i < 120; i++) step(); // past the pop-in
    const before = { y: cs2Pivot().position.y, turn: cs2Pivot().rotation.y };
    const drawn = r.renders;

    setFocus(false);
    expect(frames.size).toBe(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(step()).toBe(false);
    // at most one picture of the toy come to rest, then nothing more
    expect(r.renders - drawn).toBeLessThanOrEqual(1);

    setFocus(true);
    step();
    // the bob and the turn continue from where they stood, not a minute later
    expect(cs2Pivot().position.y).toBeCloseTo(before.y, 0);
    expect(Math.abs(cs2Pivot().rotation.y - before.turn)).toBeLessThan(0.05);
    unregister();
    stop();
  });

  test("an anchor that changes while unfocused shows the toy at rest with one drawing", async () => {
    const stop = startStage(document.createElement("canvas"), async () => mods());
    await flush();
    const r = FakeRenderer.made[0]!;
    for (let i = 0; i < 120; i++) step();
    setFocus(false);
    await vi.advanceTimersByTimeAsync(5000);
    const unregister = anchor("rust");
    await vi.advanceTimersByTimeAsync(600);
    expect(r.renders).toBe(1);
    const rust = lastScene!.children.filter((c) => c instanceof THREE.Group)[2]!;
    expect(rust.visible).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(r.renders).toBe(1);
    unregister();
    stop();
  });

  test("a minute hidden gives the drawing buffer back; the first frame on return sizes it again and draws", async () => {
    const canvas = document.createElement("canvas");
    anchor("cs2");
    const stop = startStage(canvas, async () => mods());
    await flush();
    const r = FakeRenderer.made[0]!;
    for (let i = 0; i < 10; i++) step();
    const size = canvas.style.width;
    setHidden(true);
    await vi.advanceTimersByTimeAsync(59_000);
    expect(r.calls.at(-1)).toBe("render");
    await vi.advanceTimersByTimeAsync(1000);
    expect(r.calls.at(-1)).toBe("size 1x1 false");

    setHidden(false);
    step();
    expect(r.calls.slice(-2)).toEqual([`size ${parseFloat(size)}x${parseFloat(canvas.style.height)} false`, "render"]);
    expect(canvas.style.width).toBe(size);
    expect(r.calls).not.toContain("lose");
    stop();
  });
});

describe("software GL", () => {
  test("a frame callback sooner than 12 ms after the last drawn frame draws nothing, and the motion keeps its pace", async () => {
    const w = window as { __ZELVO_GL__?: string };
    w.__ZELVO_GL__ = "software";
    try {
      anchor("cs2");
      const stop = startStage(document.createElement("canvas"), async () => mods());
      await flush();
      const r = FakeRenderer.made[0]!;
      const frameAfter = (ms: number) => {
        const [id, cb] = [...frames][0]!;
        vi.advanceTimersByTime(ms);
        frames.delete(id);
        cb(performance.now());
      };
      frameAfter(16);
      frameAfter(16);
      const drawn = r.renders;
      const turn = cs2Pivot().rotation.y;
      frameAfter(5);
      expect(r.renders).toBe(drawn);
      expect(cs2Pivot().rotation.y).toBe(turn);
      expect(frames.size).toBe(1); // the loop goes on
      frameAfter(11);
      expect(r.renders).toBe(drawn + 1);
      expect(cs2Pivot().rotation.y).not.toBe(turn);
      stop();
    } finally {
      delete w.__ZELVO_GL__;
    }
  });
});
