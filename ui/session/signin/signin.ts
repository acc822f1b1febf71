/**
 * The device sign-in as a small state machine: idle → starting → waiting, with the
 * poll loop that runs while waiting, and the two ends of a hand-off that did not go
 * straight through. The screen only draws `state` and forwards presses; everything
 * that can go wrong with timing lives here.
 */
import { SessionExpired, type DeviceLogin, type PollResult } from "../services/api";
import type { Lang } from "../../views/lang";
import { SERVICE_ORIGIN } from "../services/config";

export type SignInError = { kind: "start" | "expired"; lang: Lang };

export type SignInState =
  | { step: "idle"; error?: SignInError }
  | { step: "starting" }
  /** `openFailed`: the browser could not be opened; the address is shown to open by hand. */
  | { step: "waiting"; login: DeviceLogin; openFailed?: boolean }
  /** Signed in, but the token could not be stored: the session lasts for this run. */
  | { step: "unsaved" }
  /** The token arrived but the user could not be read; `busy` while trying again. */
  | { step: "retry"; error: SignInError; busy: boolean };

/** `enter` is given when the token could not be stored; calling it shows the dashboard. */
export interface HandOffResult {
  enter?: () => void;
}

export interface SignInDeps {
  startDeviceLogin: () => Promise<DeviceLogin>;
  pollDeviceToken: (deviceCode: string) => Promise<PollResult>;
  openExternal: (url: string) => Promise<void>;
  /**
   * The root's hand-off: stores the token and loads the user; the screen goes away
   * after, unless the result asks for `enter`. Rejects when the user read failed.
   */
  handOff: (token: string) => Promise<HandOffResult>;
  /** Ends, at the service, a session whose token is being dropped. */
  revoke: (token: string) => void;
  /** The language an error text is written in when it is produced. */
  lang: () => Lang;
  onChange: (state: SignInState) => void;
}

export interface SignIn {
  readonly state: SignInState;
  start(): void;
  cancel(): void;
  reopen(): void;
  /** In `retry`: reads the user again with the token that arrived. */
  retry(): void;
  /** In `unsaved`: goes on to the dashboard with the session held in memory. */
  proceed(): void;
  /** The screen went away: nothing changes any more and no timer stays behind. */
  dispose(): void;
}

/** Only an address of the service itself is offered to open by hand. */
export function onService(url: string): boolean {
  try {
    return new URL(url).origin === new URL(SERVICE_ORIGIN).origin;
  } catch {
    return false;
  }
}

interface Loop {
  cancelled: boolean;
  timer: ReturnType<typeof setTimeout> | undefined;
}

export function createSignIn(deps: SignInDeps): SignIn {
  let state: SignInState = { step: "idle" };
  let shown = true;
  let loop: Loop | undefined;
  // The token of a hand-off that ended in `retry`, and the way in after `unsaved`.
  let held: string | undefined;
  let enter: (() => void) | undefined;

  function stopLoop() {
    if (!loop) return;
    loop.cancelled = true;
    if (loop.timer !== undefined) clearTimeout(loop.timer);
    loop.timer = undefined;
    loop = undefined;
  }

  function set(next: SignInState) {
    if (!shown) return;
    // The same wait with other details keeps its loop, deadline and timer.
    const sameWait = state.step === "waiting" && next.step === "waiting" && next.login === state.login;
    // The loop belongs to one waiting step; any change of step ends it.
    if (state.step === "waiting" && !sameWait) stopLoop();
    state = next;
    if (next.step === "waiting" && !sameWait) loop = runLoop(next.login);
    deps.onChange(state);
  }

  const fail = (kind: SignInError["kind"]) => set({ step: "idle", error: { kind, lang: deps.lang() } });

  /** Marks whether the browser opened for the wait of `login`, if that wait still runs. */
  function opened(login: DeviceLogin, ok: boolean) {
    if (state.step !== "waiting" || state.login !== login) return;
    // An address the opener refused that is not the service's is never shown for copying.
    if (!ok && !onService(login.verification_uri_complete)) return fail("start");
    if (Boolean(state.openFailed) === ok) set({ step: "waiting", login, openFailed: !ok });
  }

  /** Hands a token to the root. Once a token has arrived nothing polls any more. */
  async function handOver(token: string) {
    let result: HandOffResult;
    try {
      result = await deps.handOff(token);
    } catch (err) {
      if (err instanceof SessionExpired) {
        // The service refused its own new token: nothing to keep or try again with.
        deps.revoke(token);
        return fail("start");
      }
      if (!shown) return;
      held = token;
      return set({ step: "retry", error: { kind: "start", lang: deps.lang() }, busy: false });
    }
    held = undefined;
    if (!result.enter) return;
    if (!shown) return deps.revoke(token);
    enter = result.enter;
    set({ step: "unsaved" });
  }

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
      if (self.cancelled) {
        // A token issued to a wait that was left is dropped, so it is ended at the service.
        if (result.state === "ok") deps.revoke(result.token);
        return;
      }
      if (result.state === "expired") return fail("expired");
      if (result.state === "pending") return again();
      // Not tied to the loop: a cancel pressed now does not stop a hand-off under way.
      await handOver(result.token);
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
        // A browser that does not open leaves the wait running, with the address shown.
        await deps.openExternal(login.verification_uri_complete).then(
          () => opened(login, true),
          () => opened(login, false),
        );
      })();
    },
    cancel() {
      if (state.step === "waiting") set({ step: "idle" });
    },
    reopen() {
      if (state.step !== "waiting") return;
      const { login } = state;
      deps.openExternal(login.verification_uri_complete).then(
        () => opened(login, true),
        () => opened(login, false),
      );
    },
    retry() {
      if (state.step !== "retry" || state.busy || held === undefined) return;
      set({ ...state, busy: true });
      void handOver(held);
    },
    proceed() {
      if (state.step === "unsaved") enter?.();
    },
    dispose() {
      stopLoop();
      shown = false;
    },
  };
}
