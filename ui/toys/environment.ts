/**
 * The room environment, pre-filtered exactly as three.js's `PMREMGenerator.fromScene`
 * does, but one step per task: on a software rasteriser each step compiles and draws for
 * tens to hundreds of milliseconds, and the whole took seconds in one piece, a freeze of
 * the page. The steps are the generator's own methods, called in its own order (three.js
 * 0.170, pinned by the lock file); only the yields between them are ours.
 */
import type { Object3D, PMREMGenerator, Vector3, WebGLRenderer, WebGLRenderTarget } from "three";

interface Steps {
  _setSize(cubeSize: number): void;
  _allocateTargets(): WebGLRenderTarget;
  _sceneToCubeUV(scene: Object3D, near: number, far: number, target: WebGLRenderTarget): void;
  _blur(target: WebGLRenderTarget, lodIn: number, lodOut: number, sigma: number, poleAxis?: Vector3): void;
  _lodPlanes: unknown[];
  _sigmas: number[];
}

/** Whether this three.js still has the steps, so a future version falls back to the whole call. */
function hasSteps(g: object): g is Steps {
  const s = g as Partial<Steps>;
  return [s._setSize, s._allocateTargets, s._sceneToCubeUV, s._blur].every((f) => typeof f === "function");
}

/**
 * `fromScene(scene, sigma)` of a fresh generator, with `next()` awaited between steps; null
 * when `stopped()` turns true on the way (everything made so far is freed).
 */
export async function prefilter(
  T: { PMREMGenerator: typeof PMREMGenerator; Vector3: typeof Vector3 },
  renderer: WebGLRenderer,
  scene: Object3D,
  sigma: number,
  next: () => Promise<void>,
  stopped: () => boolean,
): Promise<WebGLRenderTarget | null> {
  const generator = new T.PMREMGenerator(renderer);
  if (!hasSteps(generator)) {
    const target = generator.fromScene(scene as never, sigma);
    generator.dispose();
    return target;
  }
  const g: Steps = generator;
  // The generator's pole axes, in its order.
  const PHI = (1 + Math.sqrt(5)) / 2;
  const INV = 1 / PHI;
  const axes = [
    [-PHI, INV, 0],
    [PHI, INV, 0],
    [-INV, 0, PHI],
    [INV, 0, PHI],
    [0, PHI, -INV],
    [0, PHI, INV],
    [-1, 1, -1],
    [1, 1, -1],
    [-1, 1, 1],
    [1, 1, 1],
  ].map(([x, y, z]) => new T.Vector3(x, y, z));

  const old = [renderer.getRenderTarget(), renderer.getActiveCubeFace(), renderer.getActiveMipmapLevel()] as const;
  const restore = () => renderer.setRenderTarget(...old);
  g._setSize(256);
  const target = g._allocateTargets();
  target.depthBuffer = true;
  const give = async (): Promise<boolean> => {
    restore();
    await next();
    if (!stopped()) return true;
    target.dispose();
    generator.dispose();
    return false;
  };

  g._sceneToCubeUV(scene, 0.1, 100, target);
  if (!(await give())) return null;
  if (sigma > 0) g._blur(target, 0, 0, sigma);
  if (!(await give())) return null;
  const autoClear = renderer.autoClear;
  const n = g._lodPlanes.length;
  for (let i = 1; i < n; i++) {
    const s = Math.sqrt(g._sigmas[i]! ** 2 - g._sigmas[i - 1]! ** 2);
    renderer.autoClear = false;
    g._blur(target, i - 1, i, s, axes[(n - i - 1) % axes.length]);
    renderer.autoClear = autoClear;
    if (!(await give())) return null;
  }
  restore();
  target.scissorTest = false;
  target.viewport.set(0, 0, target.width, target.height);
  target.scissor.set(0, 0, target.width, target.height);
  generator.dispose();
  return target;
}
