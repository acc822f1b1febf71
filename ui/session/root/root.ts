/** The session logic of the application root, apart from its drawing. */
import { SessionExpired, type UserRecord } from "../services/api";

export const TAB_KEYS = ["servers", "offers", "account"] as const;
export type TabKey = (typeof TAB_KEYS)[number];

/** The tab the first sign-in lands on: the `tab` query value as given, else `servers`. */
export function initialTab(search: string): string {
  const tab = new URLSearchParams(search).get("tab");
  return tab ? tab : "servers";
}

export interface RestoreDeps {
  readToken: () => Promise<string | null>;
  fetchMe: (token: string) => Promise<UserRecord>;
  signOutAtService: (token: string) => Promise<void>;
}

export interface Session {
  token: string;
  user: UserRecord;
}

/**
 * The stored session, or null. Only a session the service has ended is deleted;
 * any other failure keeps the token for the next start.
 */
export async function restoreSession(deps: RestoreDeps): Promise<Session | null> {
  try {
    const token = await deps.readToken();
    if (!token) return null;
    const user = await deps.fetchMe(token);
    return { token, user };
  } catch (err) {
    if (err instanceof SessionExpired) {
      // The stored token is not sent again: the logout goes out with an empty bearer.
      await deps.signOutAtService("").catch(() => {});
    }
    return null;
  }
}

/**
 * A restore begun before the page draws anything, so that the application's first
 * render can already be the screen the session calls for. `settled` is the result once
 * it is known, and undefined while the restore still runs.
 */
export interface EarlyRestore {
  result: Promise<Session | null>;
  settled: () => { session: Session | null } | undefined;
}

export function beginRestore(deps: RestoreDeps): EarlyRestore {
  let done: { session: Session | null } | undefined;
  const result = restoreSession(deps).then((session) => {
    done = { session };
    return session;
  });
  return { result, settled: () => done };
}

/** How long the restore waits for the user's record: what a person waits at start-up. */
export const RESTORE_TIMEOUT_MS = 15_000;

export interface HandOffDeps {
  storeToken: (token: string) => Promise<void>;
  fetchMe: (token: string) => Promise<UserRecord>;
}

/**
 * What a new token led to. `stored` false: the vault refused it (no keyring), so the
 * session lives in memory for this run. A failed user read rejects, and the token is
 * the caller's to try again with or to revoke.
 */
export interface HandOff {
  session: Session;
  stored: boolean;
}

export async function handOffSession(deps: HandOffDeps, token: string): Promise<HandOff> {
  let stored = true;
  try {
    await deps.storeToken(token);
  } catch {
    stored = false;
  }
  const user = await deps.fetchMe(token);
  return { session: { token, user }, stored };
}

/**
 * F3 anywhere in the page toggles the window: once per press, whatever the modifiers.
 * A held key's repeats toggle nothing but still keep the web view's own F3 action away.
 */
export function installToggleKey(
  target: Pick<Window, "addEventListener" | "removeEventListener">,
  toggle: () => void,
): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "F3") return;
    e.preventDefault();
    if (!e.repeat) toggle();
  };
  target.addEventListener("keydown", onKey);
  return () => target.removeEventListener("keydown", onKey);
}
