/**
 * A view's data: read when the view appears and, if asked, again on a fixed beat.
 * Answers that arrive after the view went away are dropped, except an expired session,
 * which still signs out: the token is dead whether or not the view is still there.
 */
import { useEffect, useId, useState } from "react";
import { useDrawingHold } from "../session/root/useRest";
import { useLatest } from "./latest";
import { SessionExpired } from "../session/services/records";

export interface LoadWatch<T> {
  onData(data: T): void;
  onFailure(): void;
  /** Called on SessionExpired; without it an expired session is an ordinary failure. */
  onSignOut?: () => void;
}

/** Reads at once and then every `refreshMs` (if given), whether or not the last answer came. */
export function watchLoad<T>(load: () => Promise<T>, watch: LoadWatch<T>, refreshMs?: number): () => void {
  let live = true;
  const read = () => {
    load().then(
      (data) => {
        if (live) watch.onData(data);
      },
      (err: unknown) => {
        if (err instanceof SessionExpired && watch.onSignOut) watch.onSignOut();
        else if (live) watch.onFailure();
      },
    );
  };
  read();
  const timer = refreshMs === undefined ? undefined : setInterval(read, refreshMs);
  return () => {
    live = false;
    if (timer !== undefined) clearInterval(timer);
  };
}

export interface Loaded<T> {
  /** The last answer, or null before the first. */
  data: T | null;
  /** The last read failed (a later success clears it; the last answer stays). */
  failed: boolean;
}

export interface LoadOptions {
  refreshMs?: number;
  onSignOut?: () => void;
}

/** `load` is read again whenever its identity changes: wrap it in useCallback with its inputs. */
export function useLoad<T>(load: () => Promise<T>, { refreshMs, onSignOut }: LoadOptions = {}): Loaded<T> {
  const [loaded, setLoaded] = useState<Loaded<T>>({ data: null, failed: false });
  // A page woken from rest shows its live view once its data is there, as its picture has it.
  useDrawingHold(`load ${useId()}`, loaded.data === null && !loaded.failed);
  const signOut = useLatest(onSignOut);
  const signsOut = onSignOut !== undefined;
  useEffect(
    () =>
      watchLoad(
        load,
        {
          onData: (data) => setLoaded({ data, failed: false }),
          onFailure: () => setLoaded((l) => ({ data: l.data, failed: true })),
          ...(signsOut ? { onSignOut: () => signOut.current?.() } : {}),
        },
        refreshMs,
      ),
    [load, refreshMs, signsOut, signOut],
  );
  return loaded;
}
