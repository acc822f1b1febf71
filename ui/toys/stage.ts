/**
 * The toy stage: one transparent WebGL canvas over the window, drawing each game's toy
 * at the place its anchor names. three.js, the room environment and the models arrive
 * on demand, one after the other, so the main script carries none of them.
 */
import type * as Three from "./three";
import type { RoomEnvironment as RoomEnvironmentType } from "three/examples/jsm/environments/RoomEnvironment.js";
import type * as Models from "./models";
import { containerOf, readAnchors, slugsInside, watchHero } from "./anchors";
import { prefersReducedMotion } from "./reducedMotion";
import {
  advanceClock,
  createStage,
  pointerDown,
  pointerMove,
  pointerOver,
  pointerUp,
  scrollProgress,
  stepToy,
  type StageState,
} from "./motion";

const HIDDEN_POSE = [0, 0, 0, 0, 0, 0, 0] as const;

export interface StageModules {
  three: typeof Three;
  RoomEnvironment: typeof RoomEnvironmentType;
  models: typeof Models;
}

export async function loadStageModules(stopped: () => boolean): Promise<StageModules | null> {
  const three = await import("./three");
  if (stopped()) return null;
  const { RoomEnvironment } = await import("three/examples/jsm/environments/RoomEnvironment.js");
  if (stopped()) return null;
  const models = await import("./models");
  return { three, RoomEnvironment, models };
}

/** Starts the stage on `canvas`; the returned function stops it and frees everything. */
export function startStage(
  canvas: HTMLCanvasElement,
  load: (stopped: () => boolean) => Promise<StageModules | null> = loadStageModules,
): () => void {
  let stopped = false;
  let teardown: (() => void) | null = null;
  load(() => stopped).then(
    (mods) => {
      if (stopped || !mods) return;
      teardown = run(canvas, mods);
    },
    // a module that fails to load leaves the flat marks in place
    () => {},
  );
  return () => {
    stopped = true;
    teardown?.();
    teardown = null;
  };
}

function run(canvas: HTMLCanvasElement, { three: T, RoomEnvironment, models }: StageModules): (() => void) | null {
  let renderer: Three.WebGLRenderer;
  try {
    renderer = new T.WebGLRenderer({ canvas, alpha: true, antialias: true });
  } catch {
    return null; // no WebGL: the marks stay
  }
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
  renderer.toneMapping = T.ACESFilmicToneMapping;
  renderer.toneMappingExposure = 1.15;

  const scene = new T.Scene();
  const pmrem = new T.PMREMGenerator(renderer);
  const room = new RoomEnvironment();
  const envTarget = pmrem.fromScene(room, 0.04);
  room.dispose();
  // The generator's blur target is as large as the map itself (6 MiB); only the map is used from now on.
  pmrem.dispose();
  scene.environment = envTarget.texture;
  scene.environmentIntensity = 0.75;

  const key = new T.DirectionalLight("#ffffff", 2.4);
  key.position.set(-0.6, 1, 1.2);
  const fill = new T.DirectionalLight("#a093ff", 1.6);
  fill.position.set(1, -0.4, 0.6);
  scene.add(key, fill);

  // Units are CSS pixels: page point (x, y) is scene point (x, −y).
  const camera = new T.OrthographicCamera(0, 1, 0, -1, -4000, 4000);
  camera.position.z = 1000;

  const reduced = prefersReducedMotion();
  const toys = models.buildToys();
  const state: StageState = createStage(performance.now(), reduced);
  const pivots = state.toys.map((toy) => {
    const pivot = new T.Group();
    pivot.add(toys[toy.slug]);
    pivot.visible = false;
    scene.add(pivot);
    return pivot;
  });

  const onMove = (e: PointerEvent) => pointerMove(state, e, { width: window.innerWidth, height: window.innerHeight });
  const onOver = (e: PointerEvent) => {
    const c = containerOf(e.target, "data-toy-hover");
    pointerOver(state, c, () => (c ? slugsInside(c) : []));
  };
  const onDown = (e: PointerEvent) => {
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
  for (const [type, fn] of listeners) window.addEventListener(type, fn as EventListener, { passive: true });

  const resize = () => {
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    renderer.setSize(width, height, false);
    camera.right = width;
    camera.bottom = -height;
    camera.updateProjectionMatrix();
    stale = true;
  };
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

  const heroSection = watchHero();
  const observer = new ResizeObserver(resize);
  observer.observe(canvas);
  resize();

  const frame = (now: number) => {
    raf = requestAnimationFrame(frame);
    if (document.hidden) {
      stale = true; // draw afresh on return, whatever became of the canvas meanwhile
      return;
    }
    const { t, dt } = advanceClock(state, now);
    const hero = heroSection.current();
    const a = scrollProgress(window.scrollY, hero ? hero.offsetHeight : null);
    state.toys.forEach((toy, n) => {
      const pivot = pivots[n]!;
      const pose = stepToy(state, toy, readAnchors(toy.slug), { t, dt, a });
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
    });
    if (!stale) return;
    stale = false;
    renderer.render(scene, camera);
  };
  const now = performance.now();
  state.start = now;
  state.last = now;
  let raf = requestAnimationFrame(frame);
  document.documentElement.setAttribute("data-toys", "on");

  return () => {
    cancelAnimationFrame(raf);
    observer.disconnect();
    heroSection.stop();
    for (const [type, fn] of listeners) window.removeEventListener(type, fn as EventListener);
    document.documentElement.removeAttribute("data-toys");
    models.disposeToys(toys);
    envTarget.dispose();
    pmrem.dispose();
    renderer.dispose();
    renderer.forceContextLoss();
  };
}
