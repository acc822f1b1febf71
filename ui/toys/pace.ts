/**
 * How often the toy stage draws, from what the window is doing. A program that sits beside
 * a running game must cost it next to nothing: the game has the focus, so only a focused
 * window animates every frame; an unfocused one stands on its last picture and looks at
 * its anchors twice a second; a hidden one does nothing and, after a minute, gives its GL
 * resources back. No DOM here: the stage feeds the window's events in.
 */

/** "run": every animation frame; "still": a slow look at the anchors; "off": nothing. */
export type PaceMode = "run" | "still" | "off";

export interface PaceTimers {
  now(): number;
  set(fn: () => void, ms: number): number;
  clear(id: number): void;
}

export interface PaceEvents {
  /** The mode changed. */
  mode(mode: PaceMode): void;
  /** Hidden for `RELEASE_AFTER_MS`: free what the GPU holds. */
  release(): void;
}

/** Pointer activity over an unfocused window (a second screen, a hover) keeps it moving this long. */
export const AWAKE_MS = 3000;
export const RELEASE_AFTER_MS = 60_000;
/** Time between two looks at the anchors while the stage stands still. */
export const STILL_TICK_MS = 500;

export interface Pace {
  readonly mode: PaceMode;
  /** Whether the GL resources were given back and have not been asked for again. */
  readonly released: boolean;
  focus(focused: boolean): void;
  hidden(hidden: boolean): void;
  /** The user did something in the window: animate for a while even without the focus. */
  activity(): void;
  /** The stage brought its resources back. */
  restored(): void;
  stop(): void;
}

export function createPace(start: { focused: boolean; hidden: boolean }, timers: PaceTimers, on: PaceEvents): Pace {
  let focused = start.focused;
  let hidden = start.hidden;
  let awakeUntil = -Infinity;
  let awakeTimer: number | null = null;
  let releaseTimer: number | null = null;
  let released = false;
  let stopped = false;

  const decide = (): PaceMode => (hidden ? "off" : focused || timers.now() < awakeUntil ? "run" : "still");
  let mode = decide();

  const clearAwake = () => {
    if (awakeTimer !== null) timers.clear(awakeTimer);
    awakeTimer = null;
  };
  const clearRelease = () => {
    if (releaseTimer !== null) timers.clear(releaseTimer);
    releaseTimer = null;
  };

  const update = () => {
    if (stopped) return;
    const next = decide();
    if (next === "off" && releaseTimer === null && !released) {
      releaseTimer = timers.set(() => {
        releaseTimer = null;
        if (stopped || mode !== "off") return;
        released = true;
        on.release();
      }, RELEASE_AFTER_MS);
    }
    if (next !== "off") clearRelease();
    if (next === mode) return;
    mode = next;
    on.mode(mode);
  };

  const pace: Pace = {
    get mode() {
      return mode;
    },
    get released() {
      return released;
    },
    focus(f) {
      focused = f;
      update();
    },
    hidden(h) {
      hidden = h;
      update();
    },
    activity() {
      if (focused || hidden || stopped) return;
      awakeUntil = timers.now() + AWAKE_MS;
      // one timer per wake-up, not one per pointer event: it re-arms itself until the quiet lasts
      if (awakeTimer === null) {
        const check = () => {
          awakeTimer = null;
          const left = awakeUntil - timers.now();
          if (left > 0) awakeTimer = timers.set(check, left);
          else update();
        };
        awakeTimer = timers.set(check, AWAKE_MS);
      }
      update();
    },
    restored() {
      released = false;
    },
    stop() {
      stopped = true;
      clearAwake();
      clearRelease();
    },
  };
  if (mode === "off") update();
  return pace;
}
