import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import * as THREE from "three";
import { RoomEnvironment } from "three/examples/jsm/environments/RoomEnvironment.js";
import * as models from "./models";
import { registerAnchor } from "./anchors";
import { startStage, type StageModules } from "./stage";

// jsdom has no WebGL: a stand-in renderer records what the stage asks of it.
class FakeRenderer {
  static made: FakeRenderer[] = [];
  static fail = false;
  calls: string[] = [];
  constructor() {
    if (FakeRenderer.fail) throw new Error("Error creating WebGL context.");
    FakeRenderer.made.push(this);
  }
  setPixelRatio(r: number) {
    this.calls.push(`ratio ${r}`);
  }
  setSize(w: number, h: number, style: boolean) {
    this.calls.push(`size ${w}x${h} ${style}`);
  }
  render() {
    this.calls.push("render");
  }
  dispose() {
    this.calls.push("dispose");
  }
  forceContextLoss() {
    this.calls.push("lose");
  }
}
class FakePmrem {
  fromScene() {
    return { texture: new THREE.Texture(), dispose() {} };
  }
  dispose() {}
}

const mods = (): StageModules => ({
  three: { ...THREE, WebGLRenderer: FakeRenderer, PMREMGenerator: FakePmrem } as unknown as typeof THREE,
  RoomEnvironment,
  models,
});

let frames: Map<number, FrameRequestCallback>;
let observers: { observe: ReturnType<typeof vi.fn>; disconnect: ReturnType<typeof vi.fn>; changed: () => void }[];
beforeEach(() => {
  FakeRenderer.made = [];
  FakeRenderer.fail = false;
  frames = new Map();
  let id = 0;
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => (frames.set(++id, cb), id));
  vi.stubGlobal("cancelAnimationFrame", (n: number) => frames.delete(n));
  observers = [];
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe = vi.fn();
      disconnect = vi.fn();
      changed: () => void;
      constructor(cb: () => void) {
        this.changed = cb;
        observers.push(this);
      }
    },
  );
});
afterEach(() => {
  vi.unstubAllGlobals();
  document.documentElement.removeAttribute("data-toys");
});

const flush = () => new Promise((r) => setTimeout(r, 0));
const toysAttr = () => document.documentElement.getAttribute("data-toys");

describe("stage lifecycle", () => {
  test("runs once the modules arrive and frees everything on stop", async () => {
    const add = vi.spyOn(window, "addEventListener");
    const remove = vi.spyOn(window, "removeEventListener");
    const canvas = document.createElement("canvas");
    Object.defineProperties(canvas, { clientWidth: { value: 960 }, clientHeight: { value: 620 } });
    const stop = startStage(canvas, async () => mods());
    expect(toysAttr()).toBeNull();
    await flush();

    expect(toysAttr()).toBe("on");
    const pointer = add.mock.calls.filter(([type]) => String(type).startsWith("pointer"));
    expect(pointer.map(([type]) => type)).toEqual(["pointermove", "pointerover", "pointerdown", "pointerup", "pointercancel"]);
    expect(pointer.every(([, , opts]) => (opts as AddEventListenerOptions).passive)).toBe(true);
    const r = FakeRenderer.made[0]!;
    expect(r.calls).toContain("size 960x620 false");
    expect(frames.size).toBe(1);
    // a frame requests the next one first, then draws
    const [first, cb] = [...frames][0]!;
    frames.delete(first);
    cb(performance.now() + 16);
    expect(frames.size).toBe(1);
    expect(r.calls.at(-1)).toBe("render");

    stop();
    expect(toysAttr()).toBeNull();
    expect(frames.size).toBe(0);
    expect(observers[0]!.disconnect).toHaveBeenCalled();
    for (const [type, fn] of pointer) expect(remove).toHaveBeenCalledWith(type, fn);
    expect(r.calls.slice(-2)).toEqual(["dispose", "lose"]);
  });

  test("a frame that would draw the last picture again is not drawn", async () => {
    // no anchor on the page: every toy stays hidden, so only a change of size calls for a draw
    const stop = startStage(document.createElement("canvas"), async () => mods());
    await flush();
    const r = FakeRenderer.made[0]!;
    let now = performance.now();
    const step = () => {
      const [id, cb] = [...frames][0]!;
      frames.delete(id);
      cb((now += 16));
      return r.calls.filter((c) => c === "render").length;
    };
    expect([step(), step(), step()]).toEqual([1, 1, 1]);
    observers[0]!.changed();
    expect([step(), step()]).toEqual([2, 2]);
    // a toy that comes into the page moves on every frame, and every frame is drawn
    const el = document.createElement("div");
    Object.defineProperty(el, "offsetWidth", { value: 100 });
    el.getBoundingClientRect = () => DOMRect.fromRect({ x: 10, y: 10, width: 100, height: 100 });
    const unregister = registerAnchor(el, "card", "cs2", false);
    expect([step(), step(), step()]).toEqual([3, 4, 5]);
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
  });
});
