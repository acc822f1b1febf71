/**
 * What the UI document asks of the outside world, behind one interface: the host's
 * service (relay, vault, window, opener, updater) or the demo service. Both
 * implementations import this module and nothing imports them but `current.ts`, which
 * chooses one when the page loads.
 */
import type { CatalogGame, DeviceLogin, OrderRecord, PollResult, ServerRecord, UserRecord } from "./records";

export interface ReadOptions {
  timeoutMs?: number;
}

export interface Service {
  /** `options.timeoutMs` bounds the wait, for a read a person is watching. */
  fetchMe(token: string, options?: ReadOptions): Promise<UserRecord>;
  fetchServers(token: string): Promise<ServerRecord[]>;
  fetchOrders(token: string): Promise<OrderRecord[]>;
  fetchCatalog(): Promise<CatalogGame[]>;
  startDeviceLogin(): Promise<DeviceLogin>;
  pollDeviceToken(deviceCode: string): Promise<PollResult>;
  /** Revokes the session at the service (best effort), then deletes the stored token. */
  signOutAtService(token: string): Promise<void>;
  /** Ends a session the app drops without having kept it (best effort); the vault is left alone. */
  revokeAtService(token: string): Promise<void>;
  openExternal(url: string): Promise<void>;
  toggleWindow(): Promise<void>;
  /** The stored token; null, or an empty text, when there is none. */
  readToken(): Promise<string | null>;
  storeToken(token: string): Promise<void>;
  clearToken(): Promise<void>;
  /** The title bar's window buttons; without the host they do nothing. */
  windowOp(op: "minimize" | "close"): Promise<void>;
  /** The application version the host declares; null without the host. */
  appVersion(): Promise<string | null>;
  /** The host's updater and restart facility; null without the host. */
  updater(): Updater | null;
}

/** What a check found. Only `version` is shown; the rest is the host's handle on the release. */
export interface UpdateDescriptor {
  version: string;
  [member: string]: unknown;
}

/** A progress message of a download, as the host sends them, in order. */
export type UpdateEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown }
  | { event: string; data?: unknown };

export interface Updater {
  /** The newer release, or null when there is none. */
  check(): Promise<UpdateDescriptor | null>;
  /** Downloads, verifies and installs `update`; settles once it is installed. */
  downloadAndInstall(update: UpdateDescriptor, onEvent: (message: UpdateEvent) => void): Promise<void>;
  restart(): Promise<void>;
}
