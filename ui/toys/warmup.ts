/**
 * The shader warm-up, run by the host in a hidden view of its own on a first start with
 * software GL: it draws the five toys once with the stage's context attributes, lights,
 * environment map and renderer, so the driver compiles their program in that process and
 * keeps it in its on-disk cache. The visible page's stage then finds it there instead of
 * compiling it on its own thread.
 */
import { contextAttributes, dressRenderer, litScene, loadStageModules, type StageModules } from "./stage";

/** The driver writes its cache from a thread of its own, shortly after the draw. */
export const CACHE_WRITE_MS = 60;

/** Draws the toys once on `canvas` and waits for the GL to finish; false when it could not. */
export async function warmUp(
  canvas: HTMLCanvasElement,
  load: (stopped: () => boolean) => Promise<StageModules | null> = loadStageModules,
): Promise<boolean> {
  const mods = await load(() => false);
  if (!mods) return false;
  const { three: T, models } = mods;
  // the stage filters the room itself without the baked map: other shaders, nothing to warm here
  const env = await mods.environment(T).catch(() => null);
  if (!env) return false;
  const toys = models.buildToys();
  const attributes = contextAttributes();
  const context = canvas.getContext("webgl2", attributes) as WebGL2RenderingContext | null;
  if (!context) return (env.dispose(), models.disposeToys(toys), false);
  const renderer = new T.WebGLRenderer({ canvas, ...attributes, context });
  try {
    dressRenderer(T, renderer);
    const size = 64;
    renderer.setSize(size, size, false);
    const scene = litScene(T);
    scene.environment = env;
    for (const toy of Object.values(toys)) {
      toy.scale.setScalar(size / 2);
      toy.position.set(size / 2, -size / 2, 0);
      scene.add(toy);
    }
    // the stage's camera: CSS pixels, page point (x, y) at scene point (x, −y)
    const camera = new T.OrthographicCamera(0, size, 0, -size, -4000, 4000);
    camera.position.z = 1000;
    renderer.render(scene, camera);
    // reading a pixel back waits for the draw, and so for the driver's compile
    context.readPixels(0, 0, 1, 1, context.RGBA, context.UNSIGNED_BYTE, new Uint8Array(4));
    return context.getError() === context.NO_ERROR;
  } finally {
    models.disposeToys(toys);
    env.dispose();
    renderer.dispose();
  }
}

/** The warm-up page's whole life: draw, give the cache time to be written, say how it went. */
export async function runWarmUp(doc: Document = document, wait = CACHE_WRITE_MS): Promise<void> {
  const drew = await warmUp(doc.createElement("canvas")).catch(() => false);
  if (drew) await new Promise((resolve) => setTimeout(resolve, wait));
  // the host watches the title: nothing else leaves this page
  doc.title = drew ? "zelvo-warm:done" : "zelvo-warm:failed";
}
