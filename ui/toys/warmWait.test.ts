import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { WARM_EVENT, WARM_WAIT_MS, warmedUp } from "./warmWait";

type Marked = Window & { __ZELVO_WARMUP__?: string };

describe("the stage's wait for the shader warm-up", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    delete (window as Marked).__ZELVO_WARMUP__;
    vi.useRealTimers();
  });

  const settled = (p: Promise<void>) => {
    let done = false;
    void p.then(() => (done = true));
    return () => done;
  };

  test.each([undefined, "over"])("does not wait when no warm-up runs (mark %s)", async (mark) => {
    if (mark) (window as Marked).__ZELVO_WARMUP__ = mark;
    const done = settled(warmedUp());
    await vi.advanceTimersByTimeAsync(0);
    expect(done()).toBe(true);
  });

  test("waits for the host's word, and stops listening then", async () => {
    (window as Marked).__ZELVO_WARMUP__ = "pending";
    const remove = vi.spyOn(window, "removeEventListener");
    const done = settled(warmedUp());
    await vi.advanceTimersByTimeAsync(WARM_WAIT_MS / 2);
    expect(done()).toBe(false);
    window.dispatchEvent(new Event(WARM_EVENT));
    await vi.advanceTimersByTimeAsync(0);
    expect(done()).toBe(true);
    expect(remove).toHaveBeenCalledWith(WARM_EVENT, expect.any(Function));
    expect(vi.getTimerCount()).toBe(0);
  });

  test("draws anyway once the time limit has passed", async () => {
    (window as Marked).__ZELVO_WARMUP__ = "pending";
    const done = settled(warmedUp());
    await vi.advanceTimersByTimeAsync(WARM_WAIT_MS - 1);
    expect(done()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done()).toBe(true);
    // a word that comes late changes nothing
    window.dispatchEvent(new Event(WARM_EVENT));
    expect(vi.getTimerCount()).toBe(0);
  });
});
