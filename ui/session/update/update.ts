/**
 * The update notice: one page-wide update state, the checks that move it, the install
 * with its progress, and the hourly schedule. The host's updater is handed in, so the
 * page runs it against the bridge and the tests against a fake.
 */
import type { UpdateDescriptor, UpdateEvent, Updater } from "../services/service";

export type UpdateState =
  | { step: "idle" }
  | { step: "checking" }
  | { step: "uptodate" }
  | { step: "unreachable" }
  | { step: "ready"; version: string }
  /** percent: 0 to 100, or null while no total size is known */
  | { step: "installing"; version: string; percent: number | null }
  | { step: "failed"; version: string };

export type UpdateStep = UpdateState["step"];

export const CHECK_PERIOD_MS = 3_600_000;
export const DEMO_UPDATE_VERSION = "0.3.0";
export const DEMO_STEP_MS = 300;
const DEMO_PERCENTS = [0, 20, 40, 60, 80, 100] as const;

export interface UpdateStore {
  get(): UpdateState;
  /** Replaces the state and tells every listener at once. */
  set(state: UpdateState): void;
  /** Returns the unsubscribe. */
  subscribe(listener: () => void): () => void;
}

export function createUpdateStore(initial: UpdateState = { step: "idle" }): UpdateStore {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(next) {
      state = next;
      // A copy: a listener that unsubscribes while being told must not skip another.
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/** received × 100 / total to the nearest integer, halves up, at most 100; null without a total. */
export function percentOf(received: number, total: number): number | null {
  if (!(total > 0)) return null;
  // Integer arithmetic, so a half is never lost to a binary fraction.
  return Math.min(100, Math.floor((received * 200 + total) / (total * 2)));
}

export interface UpdateNoticeOptions {
  /** The host's updater, or null without the host. */
  updater: Updater | null;
  /** The demo update (demo mode with `mock` = `update`): always 0.3.0, a simulated install. */
  demo: boolean;
}

export interface UpdateNotice {
  store: UpdateStore;
  checkForUpdate(manual: boolean): Promise<void>;
  installUpdate(): Promise<void>;
  /** One automatic check at once, then one every hour; returns the stop. */
  startSchedule(): () => void;
  /** The descriptor of the last check that found an update. */
  pending(): UpdateDescriptor | null;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createUpdateNotice({ updater, demo }: UpdateNoticeOptions): UpdateNotice {
  const store = createUpdateStore();
  let pending: UpdateDescriptor | null = null;
  const step = () => store.get().step;

  // A check's outcome never lands on an install under way: an automatic check that
  // began before the user pressed "Update" would otherwise offer a second install.
  const apply = (state: UpdateState) => {
    if (step() !== "installing") store.set(state);
  };

  async function checkForUpdate(manual: boolean): Promise<void> {
    if (step() === "installing" || step() === "checking") return;
    if (demo) {
      store.set({ step: "ready", version: DEMO_UPDATE_VERSION });
      return;
    }
    if (!updater) {
      if (manual) store.set({ step: "uptodate" });
      return;
    }
    if (manual) store.set({ step: "checking" });
    let found: UpdateDescriptor | null;
    try {
      found = await updater.check();
    } catch {
      if (manual) apply({ step: "unreachable" });
      return;
    }
    if (found) {
      pending = found;
      apply({ step: "ready", version: found.version });
    } else if (manual) {
      apply({ step: "uptodate" });
    }
  }

  async function installUpdate(): Promise<void> {
    const from = store.get();
    if (from.step !== "ready" && from.step !== "failed") return;
    const { version } = from;
    store.set({ step: "installing", version, percent: null });
    if (demo) {
      for (const percent of DEMO_PERCENTS) {
        await wait(DEMO_STEP_MS);
        store.set({ step: "installing", version, percent });
      }
      return;
    }
    const update = pending;
    if (!update || !updater) {
      store.set({ step: "failed", version });
      return;
    }
    let total = 0;
    let received = 0;
    const onEvent = (message: UpdateEvent) => {
      if (message.event === "Started") {
        const length = (message.data as { contentLength?: unknown } | undefined)?.contentLength;
        total = typeof length === "number" && length > 0 ? length : 0;
      } else if (message.event === "Progress") {
        const chunk = (message.data as { chunkLength?: unknown } | undefined)?.chunkLength;
        received += typeof chunk === "number" && chunk > 0 ? chunk : 0;
        store.set({ step: "installing", version, percent: percentOf(received, total) });
      }
    };
    try {
      await updater.downloadAndInstall(update, onEvent);
      await updater.restart();
    } catch {
      store.set({ step: "failed", version });
    }
  }

  function startSchedule(): () => void {
    void checkForUpdate(false);
    const timer = setInterval(() => void checkForUpdate(false), CHECK_PERIOD_MS);
    return () => clearInterval(timer);
  }

  return { store, checkForUpdate, installUpdate, startSchedule, pending: () => pending };
}
