/**
 * The stage's wait for the host's shader warm-up. On a first start with software GL the
 * host draws the toys once in a hidden view of its own, so that the driver's shader cache
 * holds their program before this page compiles it; until then it marks the page
 * (`__ZELVO_WARMUP__ = "pending"`) and it says when the warm-up is over with an event.
 */

export const WARM_EVENT = "zelvo:shaders-warm";
/** How long the stage waits at most: a warm-up that never ends must not keep the toys away. */
export const WARM_WAIT_MS = 900;

type Marked = Window & { __ZELVO_WARMUP__?: string };

/** Resolves once the warm-up is over: at once when none runs, at the latest after `limitMs`. */
export function warmedUp(win: Window = window, limitMs = WARM_WAIT_MS): Promise<void> {
  if ((win as Marked).__ZELVO_WARMUP__ !== "pending") return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      win.clearTimeout(timer);
      win.removeEventListener(WARM_EVENT, done);
      resolve();
    };
    const timer = win.setTimeout(done, limitMs);
    win.addEventListener(WARM_EVENT, done);
  });
}
