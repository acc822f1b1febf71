/**
 * The host's command bridge. The host injects `window.__ZELVO__` before any script of
 * the document runs; its presence is host presence, fixed once when this module loads.
 * Host commands are bare names ("token_get"); facility commands are "facility:command"
 * ("relay:fetch", "opener:open_url", "window:minimize", "app:version").
 * A failure rejects with the host's plain one-line text.
 */
interface HostBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __ZELVO__?: HostBridge;
  }
}

const bridge: HostBridge | undefined = typeof window !== "undefined" ? window.__ZELVO__ : undefined;

export const hostPresent: boolean = bridge !== undefined;

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!bridge) return Promise.reject("no host");
  return bridge.invoke(cmd, args) as Promise<T>;
}
