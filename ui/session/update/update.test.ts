import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateDescriptor, UpdateEvent, Updater } from "../services/service";
import { CHECK_PERIOD_MS, createUpdateNotice, createUpdateStore, percentOf, type UpdateState } from "./update";

/** A host updater whose answers the test gives one by one. */
function fakeHost() {
  const checks: { resolve: (d: UpdateDescriptor | null) => void; reject: (e: unknown) => void }[] = [];
  const installs: {
    update: UpdateDescriptor;
    send: (m: UpdateEvent) => void;
    resolve: () => void;
    reject: (e: unknown) => void;
  }[] = [];
  const restart = vi.fn(async () => {});
  const updater: Updater = {
    check: () => new Promise((resolve, reject) => checks.push({ resolve, reject })),
    downloadAndInstall: (update, send) => new Promise((resolve, reject) => installs.push({ update, send, resolve, reject })),
    restart,
  };
  const at = <T>(list: T[], i: number): T => {
    const item = list[i];
    if (item === undefined) throw new Error(`call ${i} has not been made`);
    return item;
  };
  return {
    updater,
    checks,
    installs,
    restart,
    check: (i: number) => at(checks, i),
    install: (i: number) => at(installs, i),
  };
}

const release = (version = "0.3.0"): UpdateDescriptor => ({ version, rid: 7 });
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("update store", () => {
  it("tells every listener at once and stops telling one that unsubscribed", () => {
    const store = createUpdateStore();
    const a = vi.fn();
    const b = vi.fn();
    const offA = store.subscribe(a);
    store.subscribe(b);
    store.set({ step: "checking" });
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([1, 1]);
    offA();
    store.set({ step: "uptodate" });
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([1, 2]);
    expect(store.get()).toEqual({ step: "uptodate" });
  });
});

describe("percent", () => {
  it.each([
    [300, 1000, 30],
    [1000, 1000, 100],
    [1, 8, 13], // 12.5, halves up
    [5, 1000, 1], // 0.5
    [4, 1000, 0],
    [1500, 1000, 100], // more bytes than announced stays at 100
    [300, 0, null],
  ])("%i of %i bytes → %s", (received, total, percent) => {
    expect(percentOf(received, total)).toBe(percent);
  });
});

describe("checkForUpdate", () => {
  type Outcome = "found" | "none" | "fails";
  // [manual, outcome, step before, shown while under way, step after]
  it.each<[boolean, Outcome, UpdateState, UpdateState, UpdateState]>([
    [true, "found", { step: "idle" }, { step: "checking" }, { step: "ready", version: "0.3.0" }],
    [true, "none", { step: "idle" }, { step: "checking" }, { step: "uptodate" }],
    [true, "fails", { step: "uptodate" }, { step: "checking" }, { step: "unreachable" }],
    [true, "none", { step: "failed", version: "0.3.0" }, { step: "checking" }, { step: "uptodate" }],
    [false, "found", { step: "idle" }, { step: "idle" }, { step: "ready", version: "0.3.0" }],
    [
      false,
      "found",
      { step: "failed", version: "0.3.0" },
      { step: "failed", version: "0.3.0" },
      { step: "ready", version: "0.3.0" },
    ],
    [false, "none", { step: "uptodate" }, { step: "uptodate" }, { step: "uptodate" }],
    [false, "fails", { step: "idle" }, { step: "idle" }, { step: "idle" }],
    [
      false,
      "fails",
      { step: "ready", version: "0.3.0" },
      { step: "ready", version: "0.3.0" },
      { step: "ready", version: "0.3.0" },
    ],
  ])("manual %s, check %s, from %o: %o then %o", async (manual, outcome, before, during, after) => {
    const host = fakeHost();
    const notice = createUpdateNotice({ updater: host.updater, demo: false });
    notice.store.set(before);
    const done = notice.checkForUpdate(manual);
    expect(notice.store.get()).toEqual(during);
    if (outcome === "found") host.check(0).resolve(release());
    else if (outcome === "none") host.check(0).resolve(null);
    else host.check(0).reject("could not resolve host");
    await done;
    expect(notice.store.get()).toEqual(after);
  });

  it("does nothing while a manual check or an install is under way", async () => {
    const host = fakeHost();
    const notice = createUpdateNotice({ updater: host.updater, demo: false });
    for (const busy of [{ step: "checking" }, { step: "installing", version: "0.3.0", percent: 40 }] as UpdateState[]) {
      notice.store.set(busy);
      await notice.checkForUpdate(true);
      await notice.checkForUpdate(false);
      expect(notice.store.get()).toEqual(busy);
    }
    expect(host.checks).toHaveLength(0);
  });

  it("without the host: a manual check is up to date at once, an automatic one changes nothing", async () => {
    const notice = createUpdateNotice({ updater: null, demo: false });
    await notice.checkForUpdate(false);
    expect(notice.store.get()).toEqual({ step: "idle" });
    await notice.checkForUpdate(true);
    expect(notice.store.get()).toEqual({ step: "uptodate" });
  });

  it("keeps the pending update when a later check finds nothing, and replaces it with a newer find", async () => {
    const host = fakeHost();
    const notice = createUpdateNotice({ updater: host.updater, demo: false });
    const first = notice.checkForUpdate(false);
    host.check(0).resolve(release("0.3.0"));
    await first;
    const second = notice.checkForUpdate(true);
    host.check(1).resolve(null);
    await second;
    expect(notice.pending()?.version).toBe("0.3.0");
    const third = notice.checkForUpdate(false);
    host.check(2).resolve(release("0.3.1"));
    await third;
    expect(notice.pending()?.version).toBe("0.3.1");
    expect(notice.store.get()).toEqual({ step: "ready", version: "0.3.1" });
  });

  it("an automatic check that ends during an install leaves the install on screen", async () => {
    const host = fakeHost();
    const notice = createUpdateNotice({ updater: host.updater, demo: false });
    const first = notice.checkForUpdate(false);
    host.check(0).resolve(release());
    await first;
    const late = notice.checkForUpdate(false); // still asking when the user presses "Update"
    void notice.installUpdate();
    host.check(1).resolve(release());
    await late;
    expect(notice.store.get()).toEqual({ step: "installing", version: "0.3.0", percent: null });
  });
});

describe("installUpdate", () => {
  async function readyNotice() {
    const host = fakeHost();
    const notice = createUpdateNotice({ updater: host.updater, demo: false });
    const states: UpdateState[] = [];
    notice.store.subscribe(() => states.push(notice.store.get()));
    const check = notice.checkForUpdate(false);
    host.check(0).resolve(release());
    await check;
    states.length = 0;
    return { host, notice, states };
  }
  const percents = (states: UpdateState[]) => states.map((s) => (s.step === "installing" ? s.percent : s.step));

  it("1000 bytes in 300/300/300/100: none, 30, 60, 90, 100, then the restart", async () => {
    const { host, notice, states } = await readyNotice();
    const done = notice.installUpdate();
    const { update, send, resolve } = host.install(0);
    expect(update).toEqual(release());
    send({ event: "Started", data: { contentLength: 1000 } });
    for (const chunkLength of [300, 300, 300, 100]) send({ event: "Progress", data: { chunkLength } });
    send({ event: "Finished" });
    expect(host.restart).not.toHaveBeenCalled();
    resolve();
    await done;
    expect(percents(states)).toEqual([null, 30, 60, 90, 100]);
    expect(host.restart).toHaveBeenCalledTimes(1);
  });

  it("without a total size the percent stays none, one state per chunk", async () => {
    const { host, notice, states } = await readyNotice();
    void notice.installUpdate();
    host.install(0).send({ event: "Started", data: { contentLength: null } });
    host.install(0).send({ event: "Progress", data: { chunkLength: 512 } });
    host.install(0).send({ event: "Progress", data: { chunkLength: 512 } });
    expect(percents(states)).toEqual([null, null, null]);
  });

  it.each([
    ["the download or install", "install"],
    ["the restart", "restart"],
  ])("a failure of %s shows failed; either button installs the same update again", async (_, where) => {
    const { host, notice } = await readyNotice();
    if (where === "restart") host.restart.mockRejectedValueOnce("no restart");
    const first = notice.installUpdate();
    if (where === "install") host.install(0).reject("signature mismatch");
    else host.install(0).resolve();
    await first;
    expect(notice.store.get()).toEqual({ step: "failed", version: "0.3.0" });

    void notice.installUpdate();
    expect(notice.store.get()).toEqual({ step: "installing", version: "0.3.0", percent: null });
    expect(host.install(1).update).toEqual(release());
  });

  it("starts only from ready or failed, so one install runs at a time", async () => {
    const { host, notice } = await readyNotice();
    void notice.installUpdate();
    void notice.installUpdate();
    expect(host.installs).toHaveLength(1);
    const idle = createUpdateNotice({ updater: host.updater, demo: false });
    await idle.installUpdate();
    expect(idle.store.get()).toEqual({ step: "idle" });
  });

  it("without a pending update fails at once", async () => {
    const host = fakeHost();
    const notice = createUpdateNotice({ updater: host.updater, demo: false });
    notice.store.set({ step: "failed", version: "0.3.0" });
    await notice.installUpdate();
    expect(notice.store.get()).toEqual({ step: "failed", version: "0.3.0" });
    expect(host.installs).toHaveLength(0);
  });
});

describe("demo update", () => {
  it("every check offers 0.3.0, and the install steps by 20 every 300 ms to 100, restarting nothing", async () => {
    const notice = createUpdateNotice({ updater: null, demo: true });
    await notice.checkForUpdate(false);
    expect(notice.store.get()).toEqual({ step: "ready", version: "0.3.0" });
    void notice.installUpdate();
    const seen: (number | null)[] = [];
    const percent = () => {
      const s = notice.store.get();
      return s.step === "installing" ? s.percent : -1;
    };
    seen.push(percent());
    for (let i = 0; i < 6; i++) {
      await vi.advanceTimersByTimeAsync(299);
      expect(percent()).toBe(seen[seen.length - 1]);
      await vi.advanceTimersByTimeAsync(1);
      seen.push(percent());
    }
    expect(seen).toEqual([null, 0, 20, 40, 60, 80, 100]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(notice.store.get()).toEqual({ step: "installing", version: "0.3.0", percent: 100 });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("schedule", () => {
  it("checks at once and every hour while it runs, and leaves no timer once stopped", async () => {
    const host = fakeHost();
    const notice = createUpdateNotice({ updater: host.updater, demo: false });
    const stop = notice.startSchedule();
    expect(host.checks).toHaveLength(1);
    host.check(0).resolve(null);
    await vi.advanceTimersByTimeAsync(CHECK_PERIOD_MS - 1);
    expect(host.checks).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.checks).toHaveLength(2);
    host.check(1).reject("offline"); // a failed automatic check: the next comes an hour later
    await vi.advanceTimersByTimeAsync(CHECK_PERIOD_MS);
    expect(host.checks).toHaveLength(3);
    expect(notice.store.get()).toEqual({ step: "idle" });
    stop();
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(3 * CHECK_PERIOD_MS);
    expect(host.checks).toHaveLength(3);
    await flush();
  });
});
