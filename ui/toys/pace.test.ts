import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { AWAKE_MS, createPace, RELEASE_AFTER_MS, type PaceMode } from "./pace";

const timers = {
  now: () => Date.now(),
  set: (fn: () => void, ms: number) => setTimeout(fn, ms) as unknown as number,
  clear: (id: number) => clearTimeout(id),
};

let modes: PaceMode[];
let releases: number;
const start = (focused: boolean, hidden = false) =>
  createPace({ focused, hidden }, timers, { mode: (m) => modes.push(m), release: () => releases++ });

beforeEach(() => {
  vi.useFakeTimers();
  modes = [];
  releases = 0;
});
afterEach(() => vi.useRealTimers());

describe("pace", () => {
  test("a focused window runs; losing the focus stands still; getting it back runs again", () => {
    const pace = start(true);
    expect(pace.mode).toBe("run");
    pace.focus(false);
    expect(pace.mode).toBe("still");
    vi.advanceTimersByTime(10 * 60_000);
    expect(pace.mode).toBe("still");
    pace.focus(true);
    expect(modes).toEqual(["still", "run"]);
    expect(releases).toBe(0); // only a hidden window gives its resources back
  });

  test("pointer activity wakes an unfocused window until the activity has been quiet for a while", () => {
    const pace = start(false);
    expect(pace.mode).toBe("still");
    pace.activity();
    expect(pace.mode).toBe("run");
    vi.advanceTimersByTime(AWAKE_MS - 1000);
    pace.activity(); // extends the wake-up
    vi.advanceTimersByTime(AWAKE_MS - 1);
    expect(pace.mode).toBe("run");
    vi.advanceTimersByTime(1);
    expect(pace.mode).toBe("still");
    expect(modes).toEqual(["run", "still"]);
    expect(vi.getTimerCount()).toBe(0);
    // a focused window has nothing to wake, and no timer is left behind
    pace.focus(true);
    pace.activity();
    expect(vi.getTimerCount()).toBe(0);
  });

  test("hidden: nothing runs, and after a minute the resources go, once", () => {
    const pace = start(true);
    pace.hidden(true);
    expect(pace.mode).toBe("off");
    vi.advanceTimersByTime(RELEASE_AFTER_MS - 1);
    expect(releases).toBe(0);
    vi.advanceTimersByTime(1);
    expect(releases).toBe(1);
    expect(pace.released).toBe(true);
    vi.advanceTimersByTime(10 * RELEASE_AFTER_MS);
    expect(releases).toBe(1);
    pace.hidden(false);
    expect(pace.mode).toBe("run");
    // still released until the stage says it has them back; a new hiding counts afresh
    expect(pace.released).toBe(true);
    pace.restored();
    pace.hidden(true);
    vi.advanceTimersByTime(RELEASE_AFTER_MS);
    expect(releases).toBe(2);
  });

  test("shown again within the minute keeps everything; the minute starts again on the next hiding", () => {
    const pace = start(true, true);
    expect(pace.mode).toBe("off");
    vi.advanceTimersByTime(RELEASE_AFTER_MS - 1000);
    pace.hidden(false);
    pace.hidden(true);
    vi.advanceTimersByTime(RELEASE_AFTER_MS - 1);
    expect(releases).toBe(0);
    pace.stop();
    vi.advanceTimersByTime(RELEASE_AFTER_MS);
    expect(releases).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});
