import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { watchLoad } from "./load";
import { SessionExpired } from "../session/services/records";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function watcher(withSignOut: boolean) {
  const seen: string[] = [];
  return {
    seen,
    watch: {
      onData: (d: string) => seen.push("data " + d),
      onFailure: () => seen.push("failure"),
      ...(withSignOut ? { onSignOut: () => seen.push("sign-out") } : {}),
    },
  };
}

test.each([
  ["with a sign-out, an expired session signs out", true, "sign-out"],
  ["without one (a public read), it is an ordinary failure", false, "failure"],
])("%s", async (_, withSignOut, expected) => {
  const { seen, watch } = watcher(withSignOut);
  watchLoad(() => Promise.reject(new SessionExpired()), watch);
  await vi.advanceTimersByTimeAsync(0);
  expect(seen).toEqual([expected]);
});

test("reads at once and on every beat, even while an answer is still out; stop ends both", async () => {
  const { seen, watch } = watcher(true);
  const answers: ((v: string) => void)[] = [];
  const load = vi.fn(() => new Promise<string>((r) => answers.push(r)));
  const stop = watchLoad(load, watch, 1000);
  expect(load).toHaveBeenCalledTimes(1);
  await vi.advanceTimersByTimeAsync(2000);
  expect(load).toHaveBeenCalledTimes(3);
  answers[1]!("b");
  await vi.advanceTimersByTimeAsync(0);
  expect(seen).toEqual(["data b"]);
  stop();
  answers[0]!("late");
  await vi.advanceTimersByTimeAsync(5000);
  expect(load).toHaveBeenCalledTimes(3);
  expect(seen).toEqual(["data b"]);
});
