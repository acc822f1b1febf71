import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { SessionExpired, type DeviceLogin, type PollResult } from "../services/api";
import { createSignIn, type SignInDeps, type SignInState } from "./signin";

const LOGIN: DeviceLogin = {
  device_code: "dev-1",
  user_code: "AB12-CD34",
  verification_uri: "http://localhost:3000/desktop",
  verification_uri_complete: "http://localhost:3000/desktop?code=AB12-CD34",
  expires_in: 600,
  interval: 3,
};

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

type Calls = "startDeviceLogin" | "pollDeviceToken" | "openExternal" | "handOff" | "revoke";
type Deps = { [K in Calls]: Mock<SignInDeps[K]> } & Omit<SignInDeps, Calls>;

function setup(over: Partial<SignInDeps> = {}) {
  const states: SignInState[] = [];
  const deps = {
    startDeviceLogin: vi.fn(async () => LOGIN),
    pollDeviceToken: vi.fn(async (): Promise<PollResult> => ({ state: "pending" })),
    openExternal: vi.fn(async () => {}),
    handOff: vi.fn(async () => ({})),
    revoke: vi.fn(),
    lang: vi.fn(() => "fr" as const),
    onChange: (s: SignInState) => states.push(s),
    ...over,
  } as Deps;
  const flow = createSignIn(deps);
  return { flow, deps, states };
}

/** Presses the button and lets the login start and the page open. */
async function started(s: ReturnType<typeof setup>) {
  s.flow.start();
  await vi.advanceTimersByTimeAsync(0);
  expect(s.flow.state.step).toBe("waiting");
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("start", () => {
  it("goes through starting to waiting and opens the approval page once", async () => {
    const login = deferred<DeviceLogin>();
    const s = setup({ startDeviceLogin: vi.fn(() => login.promise) });
    s.flow.start();
    expect(s.flow.state).toEqual({ step: "starting" });
    s.flow.start(); // the button is disabled while starting
    expect(s.deps.startDeviceLogin).toHaveBeenCalledTimes(1);
    login.resolve(LOGIN);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.flow.state).toEqual({ step: "waiting", login: LOGIN });
    expect(s.deps.openExternal.mock.calls).toEqual([[LOGIN.verification_uri_complete]]);
  });

  it("a browser that cannot be opened keeps the wait, with the address to open by hand, and polling goes on", async () => {
    const s = setup({ openExternal: vi.fn(async () => Promise.reject("no default browser")) });
    await started(s);
    expect(s.flow.state).toEqual({ step: "waiting", login: LOGIN, openFailed: true });
    await vi.advanceTimersByTimeAsync(6000);
    expect(s.deps.pollDeviceToken).toHaveBeenCalledTimes(2);
    // a reopen that works takes the address away again, on the same loop
    s.deps.openExternal.mockResolvedValueOnce(undefined);
    s.flow.reopen();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.flow.state).toEqual({ step: "waiting", login: LOGIN, openFailed: false });
    await vi.advanceTimersByTimeAsync(3000);
    expect(s.deps.pollDeviceToken).toHaveBeenCalledTimes(3);
  });

  it.each([
    ["the login fails to start", { startDeviceLogin: vi.fn(async () => Promise.reject(new Error("HTTP 503"))) }],
    [
      "an address outside the service cannot be opened",
      {
        startDeviceLogin: vi.fn(async () => ({ ...LOGIN, verification_uri_complete: "https://elsewhere.example/x" })),
        openExternal: vi.fn(async () => Promise.reject("url not allowed")),
      },
    ],
  ])("back to idle with the start error when %s, and no poll follows", async (_n, over) => {
    const s = setup(over);
    s.flow.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.flow.state).toEqual({ step: "idle", error: { kind: "start", lang: "fr" } });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(s.deps.pollDeviceToken).not.toHaveBeenCalled();
  });

  it("the error keeps the language it was produced in", async () => {
    let lang: "fr" | "en" = "en";
    const s = setup({ startDeviceLogin: vi.fn(async () => Promise.reject(new Error("x"))), lang: () => lang });
    s.flow.start();
    await vi.advanceTimersByTimeAsync(0);
    lang = "fr";
    expect(s.flow.state).toEqual({ step: "idle", error: { kind: "start", lang: "en" } });
  });

  it("a login that arrives after the screen went away changes nothing", async () => {
    const login = deferred<DeviceLogin>();
    const s = setup({ startDeviceLogin: vi.fn(() => login.promise) });
    s.flow.start();
    s.flow.dispose();
    const seen = s.states.length;
    login.resolve(LOGIN);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.states.length).toBe(seen);
    expect(s.deps.openExternal).not.toHaveBeenCalled();
    expect(s.deps.pollDeviceToken).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("poll loop", () => {
  it("polls one interval after the code shows, then every interval", async () => {
    const s = setup();
    await started(s);
    await vi.advanceTimersByTimeAsync(2999);
    expect(s.deps.pollDeviceToken).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(s.deps.pollDeviceToken.mock.calls).toEqual([["dev-1"]]);
    await vi.advanceTimersByTimeAsync(6000);
    expect(s.deps.pollDeviceToken).toHaveBeenCalledTimes(3);
  });

  it("ends with the expired text at the first poll time past the deadline, and polls no more", async () => {
    const s = setup();
    await started(s);
    await vi.advanceTimersByTimeAsync(600_000);
    expect(s.flow.state.step).toBe("waiting");
    expect(s.deps.pollDeviceToken).toHaveBeenCalledTimes(200);
    await vi.advanceTimersByTimeAsync(3000);
    expect(s.flow.state).toEqual({ step: "idle", error: { kind: "expired", lang: "fr" } });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.deps.pollDeviceToken).toHaveBeenCalledTimes(200);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a 410 answer ends the wait at once", async () => {
    const s = setup({ pollDeviceToken: vi.fn(async (): Promise<PollResult> => ({ state: "expired" })) });
    await started(s);
    await vi.advanceTimersByTimeAsync(3000);
    expect(s.flow.state).toEqual({ step: "idle", error: { kind: "expired", lang: "fr" } });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("failed polls show nothing and polling goes on; once a token arrives nothing polls any more", async () => {
    const answers: (PollResult | Error)[] = [
      new Error("HTTP 500"),
      new Error("could not connect"),
      { state: "ok", token: "zlv_t" },
    ];
    const s = setup({
      pollDeviceToken: vi.fn(async () => {
        const a = answers.shift()!;
        if (a instanceof Error) throw a;
        return a;
      }),
    });
    await started(s);
    await vi.advanceTimersByTimeAsync(6000);
    expect(s.flow.state.step).toBe("waiting");
    await vi.advanceTimersByTimeAsync(3000);
    expect(s.deps.handOff.mock.calls).toEqual([["zlv_t"]]);
    // Handed off: the screen keeps the code until the root replaces it, and no poll follows.
    expect(s.flow.state.step).toBe("waiting");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(s.deps.pollDeviceToken).toHaveBeenCalledTimes(3);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("cancel stops polling without a message, and the button starts a new login", async () => {
    const s = setup();
    await started(s);
    await vi.advanceTimersByTimeAsync(3000);
    s.flow.cancel();
    expect(s.flow.state).toEqual({ step: "idle" });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(s.deps.pollDeviceToken).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
    await started(s);
    expect(s.deps.startDeviceLogin).toHaveBeenCalledTimes(2);
  });

  it("an answer that arrives after cancel is dropped, and a token in it is revoked", async () => {
    const poll = deferred<PollResult>();
    const s = setup({ pollDeviceToken: vi.fn(() => poll.promise) });
    await started(s);
    await vi.advanceTimersByTimeAsync(3000);
    s.flow.cancel();
    poll.resolve({ state: "ok", token: "zlv_late" });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(s.deps.handOff).not.toHaveBeenCalled();
    expect(s.deps.revoke.mock.calls).toEqual([["zlv_late"]]);
    expect(s.flow.state).toEqual({ step: "idle" });
  });

  it("a cancel while the hand-off is under way lets it finish and starts no poll", async () => {
    const handOff = deferred<object>();
    const s = setup({
      pollDeviceToken: vi.fn(async (): Promise<PollResult> => ({ state: "ok", token: "zlv_t" })),
      handOff: vi.fn(() => handOff.promise),
    });
    await started(s);
    await vi.advanceTimersByTimeAsync(3000);
    s.flow.cancel();
    handOff.reject("the user record did not load");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(s.deps.handOff).toHaveBeenCalledTimes(1);
    expect(s.deps.pollDeviceToken).toHaveBeenCalledTimes(1);
  });

  it("the screen going away ends the loop and drops the answer in flight", async () => {
    const poll = deferred<PollResult>();
    const s = setup({ pollDeviceToken: vi.fn(() => poll.promise) });
    await started(s);
    await vi.advanceTimersByTimeAsync(3000);
    s.flow.dispose();
    const seen = s.states.length;
    poll.resolve({ state: "expired" });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(s.states.length).toBe(seen);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("a hand-off that does not go straight through", () => {
  const approved = (over: Partial<SignInDeps>) =>
    setup({ pollDeviceToken: vi.fn(async (): Promise<PollResult> => ({ state: "ok", token: "zlv_t" })), ...over });

  it("a token the vault refused: the notice shows, and going on enters with the session in memory", async () => {
    const enter = vi.fn();
    const s = approved({ handOff: vi.fn(async () => ({ enter })) });
    await started(s);
    await vi.advanceTimersByTimeAsync(3000);
    expect(s.flow.state).toEqual({ step: "unsaved" });
    expect(enter).not.toHaveBeenCalled();
    s.flow.proceed();
    expect(enter).toHaveBeenCalledTimes(1);
    expect(s.deps.revoke).not.toHaveBeenCalled();
    expect(s.deps.pollDeviceToken).toHaveBeenCalledTimes(1);
  });

  it("a user read that fails shows the start error with a retry, which reads again with the same token", async () => {
    const s = approved({ handOff: vi.fn().mockRejectedValueOnce(new Error("HTTP 503")).mockResolvedValue({}) });
    await started(s);
    await vi.advanceTimersByTimeAsync(3000);
    expect(s.flow.state).toEqual({ step: "retry", error: { kind: "start", lang: "fr" }, busy: false });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(s.deps.pollDeviceToken).toHaveBeenCalledTimes(1);
    s.flow.retry();
    s.flow.retry(); // pressed twice while busy: one read
    expect(s.flow.state).toMatchObject({ step: "retry", busy: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.deps.handOff.mock.calls).toEqual([["zlv_t"], ["zlv_t"]]);
    expect(s.deps.revoke).not.toHaveBeenCalled();
  });

  it("a new token the service refuses at once is revoked, and the start error shows", async () => {
    const s = approved({ handOff: vi.fn(async () => Promise.reject(new SessionExpired())) });
    await started(s);
    await vi.advanceTimersByTimeAsync(3000);
    expect(s.flow.state).toEqual({ step: "idle", error: { kind: "start", lang: "fr" } });
    expect(s.deps.revoke.mock.calls).toEqual([["zlv_t"]]);
  });
});

describe("reopen", () => {
  it("opens the page again without changing the step, and ignores a failure", async () => {
    const s = setup();
    await started(s);
    s.deps.openExternal.mockRejectedValueOnce("refused");
    s.flow.reopen();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.deps.openExternal).toHaveBeenCalledTimes(2);
    expect(s.flow.state.step).toBe("waiting");
  });
});
