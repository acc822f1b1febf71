/**
 * What lets the host rest the page while its window stays hidden: after a minute hidden
 * the host ends the page's process and, on show, loads the page again at its address.
 * So the address follows what the screen shows (a reload rebuilds the same screen), and
 * `data-rest="ready"` on the root element says that a reload now loses nothing. Anything
 * a reload would lose (a device sign-in waiting for approval, an update being installed,
 * a session held in memory only) holds the flag down by a reason of its own. While the
 * page is visible, what the screen still draws (data on its way, toys popping in) holds it
 * too, so a woken page says it is ready once it looks like the picture the host kept; a
 * hidden page draws nothing, so there the drawing does not count.
 */
import type { SignInState } from "../signin/signin";
import type { UpdateStore } from "../update/update";

export const REST_READY = "ready";

export interface RestFlag {
  /** Holds the flag down for `reason` (true) or lets that reason go (false); repeats are harmless. */
  hold(reason: string, holding: boolean): void;
  /** The same for what the screen still draws, which counts only while the page is visible. */
  drawing(reason: string, busy: boolean): void;
  /** Reads the page's visibility again. */
  refresh(): void;
  /** Whether no reason holds the flag down. */
  ready(): boolean;
}

/** The page is held until its first screen is up, which lets "start" go. */
export function createRestFlag(
  root: Pick<HTMLElement, "dataset">,
  held: readonly string[] = ["start"],
  hidden: () => boolean = () => false,
): RestFlag {
  const holds = new Set(held);
  const drawing = new Set<string>();
  const ready = () => holds.size === 0 && (drawing.size === 0 || hidden());
  const show = () => {
    if (ready()) root.dataset.rest = REST_READY;
    else delete root.dataset.rest;
  };
  const set = (of: Set<string>, reason: string, on: boolean) => {
    if (on) of.add(reason);
    else of.delete(reason);
    show();
  };
  show();
  return {
    hold: (reason, holding) => set(holds, reason, holding),
    drawing: (reason, busy) => set(drawing, reason, busy),
    refresh: show,
    ready,
  };
}

/** Keeps the flag in step with the page's visibility. Returns the unsubscribe. */
export function followVisibility(doc: Pick<Document, "addEventListener" | "removeEventListener">, flag: RestFlag): () => void {
  const refresh = () => flag.refresh();
  doc.addEventListener("visibilitychange", refresh);
  return () => doc.removeEventListener("visibilitychange", refresh);
}

/** Only the plain sign-in screen is rebuilt by a reload; a started device sign-in, or a token that arrived, is not. */
export function signInHoldsRest(state: SignInState): boolean {
  return state.step !== "idle";
}

/** Holds the flag while an update downloads or installs. Returns the unsubscribe. */
export function holdWhileInstalling(store: Pick<UpdateStore, "get" | "subscribe">, flag: RestFlag): () => void {
  const follow = () => flag.hold("update", store.get().step === "installing");
  follow();
  const stop = store.subscribe(follow);
  return () => {
    stop();
    flag.hold("update", false);
  };
}

/** The query with `keys` set (null: removed); every other key stays as it was, in its place. */
export function queryWith(search: string, keys: Readonly<Record<string, string | null>>): string {
  const query = new URLSearchParams(search);
  for (const [key, value] of Object.entries(keys)) {
    if (value === null) query.delete(key);
    else query.set(key, value);
  }
  const text = query.toString();
  return text ? `?${text}` : "";
}

/** Puts `keys` into the address without a new history entry; nothing when it already says so. */
export function replaceAddress(
  win: { location: Pick<Location, "pathname" | "search" | "hash">; history: Pick<History, "state" | "replaceState"> },
  keys: Readonly<Record<string, string | null>>,
): void {
  const { pathname, search, hash } = win.location;
  const next = queryWith(search, keys);
  if (next === search) return;
  win.history.replaceState(win.history.state, "", pathname + next + hash);
}
