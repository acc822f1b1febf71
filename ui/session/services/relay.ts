/**
 * The UI side of the host's HTTP relay: the request is performed by the host, which
 * admits only the desktop API's addresses. A refusal or network failure rejects with
 * the host's own one-line text, unchanged.
 */
import type { Invoke } from "./bridge";

export interface RelayRequest {
  method: "GET" | "POST";
  url: string;
  headers?: Record<string, string>;
  /** Request body as text (JSON for the desktop API). */
  body?: string;
}

export interface RelayResponse {
  status: number;
  statusText: string;
  /** The final address, after any redirects the host followed. */
  url: string;
  headers: [string, string][];
  body: string;
}

export interface RelayOptions {
  /** Gives up after this long: the host's request is cancelled and the call fails. */
  timeoutMs?: number;
}

export const TIMED_OUT = "request timed out";

let nextRid = 1;

export function relayFetch(call: Invoke, request: RelayRequest, options: RelayOptions = {}): Promise<RelayResponse> {
  const { timeoutMs } = options;
  if (timeoutMs === undefined) return call<RelayResponse>("relay:fetch", { request });
  const rid = nextRid++;
  return new Promise<RelayResponse>((resolve, reject) => {
    const timer = setTimeout(() => {
      // The host ends the request with "request cancelled"; this call has already failed.
      call("relay:fetch_cancel", { rid }).catch(() => {});
      reject(new Error(TIMED_OUT));
    }, timeoutMs);
    call<RelayResponse>("relay:fetch", { request, rid }).then(
      (res) => {
        clearTimeout(timer);
        resolve(res);
      },
      (err: unknown) => {
        clearTimeout(timer);
        reject(err);
      },
    );
  });
}
