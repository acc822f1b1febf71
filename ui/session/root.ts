/** The session logic of the application root, apart from its drawing. */
import { SessionExpired, type UserRecord } from "./api";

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
