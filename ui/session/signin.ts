/**
 * The device sign-in as a small state machine: idle → starting → waiting, with the
 * poll loop that runs while waiting. The screen only draws `state` and forwards
 * presses; everything that can go wrong with timing lives here.
 */
import type { DeviceLogin, PollResult } from "./api";
import type { Lang } from "../views/lang";

export type SignInError = { kind: "start" | "expired"; lang: Lang };

export type SignInState = { step: "idle"; error?: SignInError } | { step: "starting" } | { step: "waiting"; login: DeviceLogin };

export interface SignInDeps {
  startDeviceLogin: () => Promise<DeviceLogin>;
  pollDeviceToken: (deviceCode: string) => Promise<PollResult>;
  openExternal: (url: string) => Promise<void>;
  /** The root's hand-off: stores the token and loads the user; the screen goes away after. */
  handOff: (token: string) => Promise<void>;
  /** The language an error text is written in when it is produced. */
  lang: () => Lang;
  onChange: (state: SignInState) => void;
}

export interface SignIn {
  readonly state: SignInState;
  start(): void;
  cancel(): void;
  reopen(): void;
  /** The screen went away: nothing changes any more and no timer stays behind. */
  dispose(): void;
}

interface Loop {
  cancelled: boolean;
  timer: ReturnType<typeof setTimeout> | undefined;
}

export function createSignIn(deps: SignInDeps): SignIn {
  let state: SignInState = { step: "idle" };
  let shown = true;
  let loop: Loop | undefined;

  function stopLoop() {
    if (!loop) return;
    loop.cancelled = true;
    if (loop.timer !== undefined) clearTimeout(loop.timer);
    loop.timer = undefined;
    loop = undefined;
  }

  function set(next: SignInState) {
    if (!shown) return;
    // The loop belongs to one waiting step; any change of step ends it.
    if (state.step === "waiting") stopLoop();
    state = next;
    if (next.step === "waiting") loop = runLoop(next.login);
    deps.onChange(state);
  }

  const fail = (kind: SignInError["kind"]) => set({ step: "idle", error: { kind, lang: deps.lang() } });

  function runLoop(login: DeviceLogin): Loop {
    const self: Loop = { cancelled: false, timer: undefined };
    const deadline = Date.now() + login.expires_in * 1000;
    const again = () => {
      if (!self.cancelled) self.timer = setTimeout(tick, login.interval * 1000);
    };
    const tick = async () => {
      self.timer = undefined;
      if (self.cancelled) return;
      if (Date.now() > deadline) return fail("expired");
      let result: PollResult;
      try {
        result = await deps.pollDeviceToken(login.device_code);
      } catch {
        return again();
      }
      if (self.cancelled) return;
      if (result.state === "expired") return fail("expired");
      if (result.state === "pending") return again();
      try {
        // Not tied to the loop: a cancel pressed now does not stop a hand-off under way.
        await deps.handOff(result.token);
      } catch {
        again();
      }
    };
    again();
    return self;
  }

  return {
    get state() {
      return state;
    },
    start() {
      if (state.step !== "idle" || !shown) return;
      set({ step: "starting" });
      void (async () => {
        let login: DeviceLogin;
        try {
          login = await deps.startDeviceLogin();
        } catch {
          return fail("start");
        }
        if (!shown) return;
        set({ step: "waiting", login });
        const waiting = state;
        try {
          await deps.openExternal(login.verification_uri_complete);
        } catch {
          // Only the wait this attempt began ends; a cancel or a newer attempt stays.
          if (state === waiting) fail("start");
        }
      })();
    },
    cancel() {
      if (state.step === "waiting") set({ step: "idle" });
    },
    reopen() {
      if (state.step === "waiting") deps.openExternal(state.login.verification_uri_complete).catch(() => {});
    },
    dispose() {
      stopLoop();
      shown = false;
    },
  };
}
