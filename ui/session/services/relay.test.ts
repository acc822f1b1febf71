import { afterEach, expect, it, vi } from "vitest";
import type { Invoke } from "./bridge";
import { relayFetch, TIMED_OUT } from "./relay";

const host = vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>();
const call = host as unknown as Invoke;

afterEach(() => {
  vi.useRealTimers();
  host.mockReset();
});

it("a time-out fails the call at the given time and cancels the host's request by its rid", async () => {
  vi.useFakeTimers();
  host.mockImplementation((cmd: string) => (cmd === "relay:fetch" ? new Promise(() => {}) : Promise.resolve(null)));
  const request = { method: "GET" as const, url: "http://localhost:3000/api/desktop/me" };
  const failed = relayFetch(call, request, { timeoutMs: 15_000 }).catch((e: Error) => e.message);
  await vi.advanceTimersByTimeAsync(14_999);
  expect(host.mock.calls.map(([cmd]) => cmd)).toEqual(["relay:fetch"]);
  await vi.advanceTimersByTimeAsync(1);
  expect(await failed).toBe(TIMED_OUT);
  const rid = (host.mock.calls[0]![1] as { rid: number }).rid;
  expect(host.mock.calls[1]).toEqual(["relay:fetch_cancel", { rid }]);
});

it("an answer in time clears the timer; without a time-out no rid is sent", async () => {
  vi.useFakeTimers();
  const answer = { status: 200, statusText: "", url: "", headers: [], body: "{}" };
  host.mockResolvedValue(answer);
  await expect(relayFetch(call, { method: "GET", url: "u" }, { timeoutMs: 100 })).resolves.toEqual(answer);
  expect(vi.getTimerCount()).toBe(0);
  await relayFetch(call, { method: "GET", url: "u" });
  expect(host.mock.calls[1]).toEqual(["relay:fetch", { request: { method: "GET", url: "u" } }]);
});
