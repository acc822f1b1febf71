/**
 * The toy stage: one transparent WebGL canvas above the page, drawing each game's toy at
 * the place its anchor names. three.js, the models and the environment map arrive on
 * demand, one after the other, so the main script carries none of them.
 *
 * The canvas covers only the box around the toys shown, not the window: on a machine
 * without a GPU every pixel of it is cleared, drawn, read back and blended by the CPU on
 * every frame, and so is the page beneath it. How often it draws follows the window (see
 * pace.ts), and its start is cut into tasks short enough not to stall the page.
 */
import type * as Three from "./three";
import type { WebGLRenderTarget } from "three";
import type { RoomEnvironment as RoomEnvironmentType } from "three/examples/jsm/environments/RoomEnvironment.js";
import type * as Models from "./models";
import type { Toys } from "./models";
import { containerOf, readAnchors, slugsInside, watchHero } from "./anchors";
import { prefersReducedMotion } from "./reducedMotion";
import {
  advanceClock,
  createStage,
  pointerDown,
  pointerMove,
  pointerOver,
  pointerUp,
  popping,
  scrollProgress,
  stepToy,
  type Frame,
  type StageState,
} from "./motion";
import { createPace, STILL_TICK_MS, type PaceMode } from "./pace";
import { canvasBox, type Box, type Extent } from "./box";
import { prefilter } from "./environment";
import { loadRoomEnvironment } from "./roomEnv";
import { warmedUp } from "./warmWait";

const HIDDEN_POSE = [0, 0, 0, 0, 0, 0, 0] as const;
/** On a software rasteriser, the least time between two frames: a 60 Hz display's frames pass, no more. */
const SOFTWARE_MIN_FRAME_MS = 12;

export interface StageModules {
  three: typeof Three;
  models: typeof Models;
  /** The environment map made ahead of time; null sends the stage to filter the room itself. */
  environment(T: typeof Three): Promise<Three.DataTexture | null>;
  /** The room scene, only wanted when the map made ahead of time cannot be had. */
  room(): Promise<typeof RoomEnvironmentType>;
}

export async function loadStageModules(stopped: () => boolean): Promise<StageModules | null> {
  const three = await import("./three");
  if (stopped()) return null;
  const models = await import("./models");
  return {
    three,
    models,
    environment: (T) => loadRoomEnvironment(T),
    room: async () => (await import("three/examples/jsm/environments/RoomEnvironment.js")).RoomEnvironment,
  };
}

/**
 * The host says when WebGL runs on a software rasteriser: there multisampling halves the
 * toys' frame rate and doubles their CPU time, so they draw without it.
 */
const softwareGl = () => (window as { __ZELVO_GL__?: string }).__ZELVO_GL__ === "software";

/**
 * The GL context's attributes, the scene's lights and the renderer's look. The shader
 * warm-up (warmup.ts) draws with the same, so its shaders are the very ones the stage asks
 * the driver for.
 */
export const contextAttributes = () =>
  ({ alpha: true, antialias: !softwareGl(), depth: true, stencil: false, premultipliedAlpha: true }) as const;

export function litScene(T: typeof Three): Three.Scene {
  const scene = new T.Scene();
  scene.environmentIntensity = 0.75;
  const key = new T.DirectionalLight("#ffffff", 2.4);
  key.position.set(-0.6, 1, 1.2);
  const fill = new T.DirectionalLight("#a093ff", 1.6);
  fill.position.set(1, -0.4, 0.6);
  scene.add(key, fill);
  return scene;
}

export function dressRenderer(T: typeof Three, renderer: Three.WebGLRenderer): void {
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
  renderer.toneMapping = T.ACESFilmicToneMapping;
  renderer.toneMappingExposure = 1.15;
}

/** Lets the page run before the next piece of start-up work. */
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Starts the stage on `canvas`; the returned function stops it and frees everything. */
export interface StageEvents {
  /** Whether toys are popping in or out; false too when the stage cannot draw at all. */
  popping?(popping: boolean): void;
}

export function startStage(
  canvas: HTMLCanvasElement,
  load: (stopped: () => boolean) => Promise<StageModules | null> = loadStageModules,
  on: StageEvents = {},
): () => void {
  let stopped = false;
  let teardown: (() => void) | null = null;
  const none = () => on.popping?.(false);
  load(() => stopped).then(
    async (mods) => {
      if (stopped || !mods) return none();
      const toys = await mods.models.buildToysApart(nextTask, () => stopped);
      if (!toys) return none();
      if (stopped) return mods.models.disposeToys(toys);
      teardown = run(canvas, mods, toys, () => stopped, on);
    },
    // a module that fails to load leaves the flat marks in place
    none,
  );
  return () => {
    stopped = true;
    teardown?.();
    teardown = null;
  };
}

/** What lives in the GL context; given back after a minute hidden and made again on return. */
interface Gl {
  renderer: Three.WebGLRenderer;
  env: WebGLRenderTarget | Three.DataTexture;
}

function run(
  canvas: HTMLCanvasElement,
  { three: T, models, environment, room }: StageModules,
  toys: Toys,
  stopped: () => boolean,
  on: StageEvents,
): () => void {
  const scene = litScene(T);

  // Units are CSS pixels: page point (x, y) is scene point (x, −y). The frustum is the
  // canvas's box on the page.
  const camera = new T.OrthographicCamera(0, 1, 0, -1, -4000, 4000);
  camera.position.z = 1000;

  const reduced = prefersReducedMotion();
  const state: StageState = createStage(performance.now(), reduced);
  const pivots = state.toys.map((toy) => {
    const pivot = new T.Group();
    pivot.add(toys[toy.slug]);
    pivot.visible = false;
    scene.add(pivot);
    return pivot;
  });
  // A toy's box in the scene: its meshes' own boxes carried by their matrices, so it follows the rotation.
  const bounds = new T.Box3();

  let gl: Gl | null = null;
  let started = false;
  let ended = false;
  const isOver = () => ended || stopped();

  /**
   * Makes the renderer; null without WebGL. The context comes first, in a task of its own:
   * making it and three.js's look at it each take tens of milliseconds on a slow machine.
   */
  const makeRenderer = async (): Promise<Three.WebGLRenderer | null> => {
    const attributes = contextAttributes();
    let context: WebGL2RenderingContext | null = null;
    try {
      context = canvas.getContext("webgl2", attributes) as WebGL2RenderingContext | null;
    } catch {
      // the renderer tries again below and gives up the same way
    }
    await nextTask();
    if (isOver()) return null;
    let renderer: Three.WebGLRenderer;
    try {
      renderer = new T.WebGLRenderer({ canvas, ...attributes, ...(context ? { context } : {}) });
    } catch {
      return null; // no WebGL: the marks stay
    }
    dressRenderer(T, renderer);
    return renderer;
  };

  /** The environment map, then the toys' shaders, each in a task of its own. */
  const prepare = async (renderer: Three.WebGLRenderer): Promise<Gl | null> => {
    const env = (await environment(T).catch(() => null)) ?? (await filterRoom(renderer));
    if (!env) return null;
    if (isOver()) return (env.dispose(), null);
    scene.environment = "isTexture" in env ? env : env.texture;
    await nextTask();
    if (isOver()) return (env.dispose(), null);
    // On a first start the host may be filling the driver's shader cache in a hidden view;
    // compiling here before it is done would stall the page for a fifth of a second.
    await warmedUp();
    if (isOver()) return (env.dispose(), null);
    // Only what is visible is compiled; where the driver compiles in parallel, the page runs meanwhile.
    pivots.forEach((p) => (p.visible = true));
    const compiled = renderer.compileAsync(scene, camera);
    pivots.forEach((p) => (p.visible = false));
    await compiled.catch(() => {});
    if (isOver()) return (env.dispose(), null);
    return { renderer, env };
  };

  /** The room pre-filtered here, one step per task; the generator's 6 MiB blur target goes at the end. */
  const filterRoom = async (renderer: Three.WebGLRenderer): Promise<WebGLRenderTarget | null> => {
    const RoomEnvironment = await room().catch(() => null);
    if (!RoomEnvironment || isOver()) return null;
    const scene = new RoomEnvironment();
    const target = await prefilter(T, renderer, scene, 0.04, nextTask, isOver);
    scene.dispose();
    return target;
  };

  let renderer: Three.WebGLRenderer | null = null;
  const dropRenderer = () => {
    renderer?.dispose();
    renderer?.forceContextLoss();
    renderer = null;
  };

  /**
   * After a minute hidden the drawing buffers go (a 1 × 1 canvas keeps the context): the
   * shaders, the models and the environment map stay, so the first frame on return only
   * sizes the canvas again. Losing the context on purpose was tried: WebKitGTK kept most of
   * what it held, and bringing it back stalled the page for most of a second.
   */
  const releaseGl = () => {
    if (!gl) return;
    gl.renderer.setSize(1, 1, false);
    placeCanvas(null);
    box = null;
  };

  const onMove = (e: PointerEvent) => {
    pace.activity();
    pointerMove(state, e, { width: window.innerWidth, height: window.innerHeight });
  };
  const onOver = (e: PointerEvent) => {
    pace.activity();
    const c = containerOf(e.target, "data-toy-hover");
    pointerOver(state, c, () => (c ? slugsInside(c) : []));
  };
  const onDown = (e: PointerEvent) => {
    pace.activity();
    const c = containerOf(e.target, "data-toy-drag");
    pointerDown(state, c ? slugsInside(c) : null, e);
  };
  const onUp = (e: PointerEvent) => pointerUp(state, e);
  const listeners: [string, (e: PointerEvent) => void][] = [
    ["pointermove", onMove],
    ["pointerover", onOver],
    ["pointerdown", onDown],
    ["pointerup", onUp],
    ["pointercancel", onUp],
  ];
  const onFocus = () => pace.focus(true);
  const onBlur = () => pace.focus(false);
  const onVisibility = () => pace.hidden(document.hidden);

  // The poses of the last drawn frame. A frame that would draw them again is not drawn: the
  // canvas keeps showing it. That spares a still stage (no toy on the page, or reduced
  // motion with the pointer at rest) a full draw on every frame.
  const shown = new Float64Array(pivots.length * 7);
  let stale = true;
  const note = (at: number, values: readonly number[]) => {
    for (let k = 0; k < values.length; k++) {
      if (shown[at + k] !== values[k]) {
        shown[at + k] = values[k]!;
        stale = true;
      }
    }
  };
  let box: Box | null = null;
  const extents: Extent[] = [];

  const heroSection = watchHero();

  let told: boolean | null = null;
  /** Steps every toy, fits the canvas around those shown, and draws if anything moved. */
  const step = (frame: Frame) => {
    const hero = heroSection.current();
    const a = scrollProgress(window.scrollY, hero ? hero.offsetHeight : null);
    extents.length = 0;
    state.toys.forEach((toy, n) => {
      const pivot = pivots[n]!;
      const pose = stepToy(state, toy, readAnchors(toy.slug), { ...frame, a });
      pivot.visible = pose.visible;
      if (!pose.visible) {
        note(n * 7, HIDDEN_POSE);
        return;
      }
      const [rx, ry, rz] = pose.rotation;
      note(n * 7, [1, pose.x, pose.y, pose.scale, rx, ry, rz]);
      pivot.position.set(pose.x, pose.y, 0);
      pivot.scale.setScalar(pose.scale);
      pivot.rotation.set(rx, ry, rz);
      pivot.updateMatrixWorld(true);
      bounds.setFromObject(pivot);
      extents.push({ left: bounds.min.x, right: bounds.max.x, top: -bounds.max.y, bottom: -bounds.min.y });
    });
    const moving = popping(state);
    if (moving !== told) on.popping?.((told = moving));
    const next = canvasBox(extents, box, { width: window.innerWidth, height: window.innerHeight });
    if (next !== box) {
      placeCanvas(next);
      box = next;
      stale = true;
    }
    if (!stale || !gl || !box) return;
    stale = false;
    gl.renderer.render(scene, camera);
  };

  const placeCanvas = (next: Box | null) => {
    if (!next) {
      canvas.style.visibility = "hidden";
      return;
    }
    canvas.style.visibility = "";
    if (!box || box.width !== next.width || box.height !== next.height) {
      canvas.style.width = `${next.width}px`;
      canvas.style.height = `${next.height}px`;
      gl?.renderer.setSize(next.width, next.height, false);
    }
    canvas.style.transform = `translate(${next.x}px, ${next.y}px)`;
    camera.left = next.x;
    camera.right = next.x + next.width;
    camera.top = -next.y;
    camera.bottom = -(next.y + next.height);
    camera.updateProjectionMatrix();
  };

  // Motion stands still while the stage does not run; it goes on from there, not from the wall clock.
  let frozenAt: number | null = null;
  let lastT = 0;
  const freeze = () => {
    frozenAt ??= performance.now();
  };
  const thaw = () => {
    if (frozenAt === null) return;
    const now = performance.now();
    state.start += now - frozenAt;
    state.last = now;
    frozenAt = null;
  };

  let raf: number | null = null;
  let stillTimer: ReturnType<typeof setTimeout> | null = null;
  // Without compositing, WebKitGTK also runs the frame callbacks on the extra page updates
  // that a pointer resting over the window brings (80 and more a second); on a software
  // rasteriser each costs a full draw, so one that comes this soon after the last is skipped.
  const minGap = softwareGl() ? SOFTWARE_MIN_FRAME_MS : 0;
  let drewAt = -Infinity;
  const frame = (now: number) => {
    raf = requestAnimationFrame(frame);
    if (document.hidden) {
      stale = true; // draw afresh on return, whatever became of the canvas meanwhile
      return;
    }
    if (now - drewAt < minGap) return;
    drewAt = now;
    const { t, dt } = advanceClock(state, now);
    lastT = t;
    step({ t, dt, a: 1 });
  };
  const stillTick = () => {
    stillTimer = setTimeout(stillTick, STILL_TICK_MS);
    step({ t: lastT, dt: 0, a: 1, settle: true });
  };
  const halt = () => {
    if (raf !== null) cancelAnimationFrame(raf);
    raf = null;
    if (stillTimer !== null) clearTimeout(stillTimer);
    stillTimer = null;
  };

  /** Runs the loop the pace asks for, once the GL context is there. */
  const follow = (mode: PaceMode) => {
    halt();
    if (!gl) return;
    if (mode !== "off" && pace.released) pace.restored(); // the next frame sizes the canvas again
    if (mode === "run") {
      thaw();
      raf = requestAnimationFrame(frame);
    } else {
      freeze();
      if (mode === "still") stillTimer = setTimeout(stillTick, STILL_TICK_MS);
    }
  };

  const pace = createPace(
    { focused: document.hasFocus(), hidden: document.hidden },
    { now: () => performance.now(), set: (fn, ms) => window.setTimeout(fn, ms), clear: (id) => window.clearTimeout(id) },
    {
      mode: (mode) => {
        if (started) follow(mode);
      },
      release: () => {
        halt();
        freeze();
        releaseGl();
        stale = true;
      },
    },
  );

  void makeRenderer()
    .then((made) => {
      renderer = made;
      return made && !isOver() ? prepare(made) : null;
    })
    .then((made) => {
      if (isOver() || !made) {
        if (!isOver()) on.popping?.(false);
        pace.stop();
        if (!isOver()) dropRenderer();
        return;
      }
      gl = made;
      // the pop-in plays out even in a window that does not have the focus
      pace.activity();
      for (const [type, fn] of listeners) window.addEventListener(type, fn as EventListener, { passive: true });
      window.addEventListener("focus", onFocus);
      window.addEventListener("blur", onBlur);
      document.addEventListener("visibilitychange", onVisibility);
      const now = performance.now();
      state.start = now;
      state.last = now;
      started = true;
      canvas.style.visibility = "hidden"; // until a toy shows
      follow(pace.mode);
      document.documentElement.setAttribute("data-toys", "on");
    });

  return () => {
    ended = true;
    pace.stop();
    halt();
    heroSection.stop();
    models.disposeToys(toys);
    gl?.env.dispose();
    gl = null;
    dropRenderer();
    canvas.style.cssText = "";
    if (!started) return;
    for (const [type, fn] of listeners) window.removeEventListener(type, fn as EventListener);
    window.removeEventListener("focus", onFocus);
    window.removeEventListener("blur", onBlur);
    document.removeEventListener("visibilitychange", onVisibility);
    document.documentElement.removeAttribute("data-toys");
  };
}
