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

export function relayFetch(call: Invoke, request: RelayRequest): Promise<RelayResponse> {
  return call<RelayResponse>("relay:fetch", { request });
}
