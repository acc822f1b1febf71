/**
 * What the UI document asks of the outside world, behind one interface: the host's
 * service (relay, vault, window, opener) or the demo service, chosen once when the page
 * loads. Tests put a fake in its place with `provideService`.
 */
import { hostPresent } from "./bridge";
import { demoService } from "./demo";
import { hostService } from "./hostService";
import type { CatalogGame, DeviceLogin, OrderRecord, PollResult, ServerRecord, UserRecord } from "./records";
import type { Updater } from "./update";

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

let chosen: Service = hostPresent ? hostService : demoService;

export function service(): Service {
  return chosen;
}

/** Replaces the service until the returned function puts the previous one back. */
export function provideService(next: Service): () => void {
  const previous = chosen;
  chosen = next;
  return () => {
    chosen = previous;
  };
}
