/**
 * The host's command bridge. The host injects `window.__ZELVO__` before any script of
 * the document runs; its presence is host presence, fixed once when this module loads.
 * Host commands are bare names ("token_get"); facility commands are "facility:command"
 * ("relay:fetch", "opener:open_url", "window:minimize", "app:version").
 * A failure rejects with the host's plain one-line text.
 * A channel made by `channel` may be passed as an argument (the updater's `onEvent`):
 * the host's messages arrive in order, and the call settles after the last one.
 */
export interface HostChannel<T = unknown> {
  onmessage: (message: T) => void;
}

interface HostBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  channel(onmessage: (message: unknown) => void): HostChannel;
}

declare global {
  interface Window {
    __ZELVO__?: HostBridge;
  }
}

const bridge: HostBridge | undefined = typeof window !== "undefined" ? window.__ZELVO__ : undefined;

export const hostPresent: boolean = bridge !== undefined;

/** A host command call: the bridge's own, or a test's stand-in. */
export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  if (!bridge) return Promise.reject("no host");
  // Absent arguments stay absent: the host reads them as {} and the bridge script has
  // nothing to write.
  return bridge.invoke(cmd, args) as Promise<T>;
}

/** A progress channel for a host command; undefined without the host. */
export function channel<T>(onmessage: (message: T) => void): HostChannel<T> | undefined {
  return bridge?.channel(onmessage as (message: unknown) => void) as HostChannel<T> | undefined;
}
