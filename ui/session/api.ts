/**
 * The UI document's only way to the service and to the host's session and window
 * commands. Stateless: nothing is cached or retried and the caller passes the token.
 * Without the host every operation answers from the demo mode instead.
 */
import { hostPresent, invoke } from "./bridge";
import { SERVICE_ORIGIN } from "./config";
import { demo } from "./demo";
import { API_BASE } from "./origin";
import { relayFetch, type RelayResponse } from "./relay";

/** The five games; records carry slugs as plain strings, as the service sends them. */
export type GameSlug = "minecraft" | "cs2" | "rust" | "valheim" | "palworld";

export interface UserRecord {
  id: string;
  name: string;
  username: string | null;
  image: string | null;
  verified: boolean;
  memberSince: string;
}

export type ServerStatus = "PENDING" | "PROVISIONING" | "RUNNING" | "STOPPED" | "SUSPENDED" | "TERMINATED";

export interface ServerRecord {
  id: string;
  name: string;
  status: ServerStatus;
  region: string;
  address: string | null;
  game: { slug: string; name: string };
  plan: { name: string; ramMb: number; vcpu: number; diskGb: number; slots: number };
  expiresAt: string | null;
}

export type OrderStatus = "PENDING" | "PAID" | "FAILED" | "REFUNDED" | "CANCELED";

export interface OrderRecord {
  id: string;
  status: OrderStatus;
  amountCents: number;
  currency: string;
  createdAt: string;
  game: { slug: string; name: string };
  plan: { name: string };
}

export interface CatalogPlan {
  slug: string;
  name: string;
  ramGb: number;
  vcpu: number;
  diskGb: number;
  slots: number;
  priceEur: number;
  popular?: boolean;
}

export interface CatalogGame {
  slug: string;
  name: string;
  tagline: string;
  taglineEn?: string;
  url: string;
  plans: CatalogPlan[];
}

export interface DeviceLogin {
  device_code: string;
  user_code: string;
  verification_uri: string;
  verification_uri_complete: string;
  expires_in: number;
  interval: number;
}

export type PollResult = { state: "pending" } | { state: "expired" } | { state: "ok"; token: string };

/** A Bearer read answered 401. Carries no message: callers test the kind. */
export class SessionExpired extends Error {
  constructor() {
    super("");
    this.name = "SessionExpired";
  }
}

function httpError(res: RelayResponse): Error {
  return new Error("HTTP " + res.status);
}

const ok = (res: RelayResponse) => res.status >= 200 && res.status <= 299;

function bearer(token: string): Record<string, string> {
  return { authorization: "Bearer " + token };
}

async function send(
  method: "GET" | "POST",
  path: string,
  headers: Record<string, string> = {},
  body = "",
): Promise<RelayResponse> {
  if (!hostPresent) throw new Error("offline");
  return relayFetch({ method, url: API_BASE + path, headers, body });
}

function parse<T>(res: RelayResponse): T {
  return JSON.parse(res.body) as T;
}

async function authorisedGet<T>(path: string, token: string): Promise<T> {
  const res = await send("GET", path, bearer(token));
  if (res.status === 401) throw new SessionExpired();
  if (!ok(res)) throw httpError(res);
  return parse<T>(res);
}

export function fetchMe(token: string): Promise<UserRecord> {
  if (!hostPresent) return demo.fetchMe(token);
  return authorisedGet<UserRecord>("/me", token);
}

export function fetchServers(token: string): Promise<ServerRecord[]> {
  if (!hostPresent) return demo.fetchServers(token);
  return authorisedGet<ServerRecord[]>("/servers", token);
}

export function fetchOrders(token: string): Promise<OrderRecord[]> {
  if (!hostPresent) return demo.fetchOrders(token);
  return authorisedGet<OrderRecord[]>("/orders", token);
}

export async function fetchCatalog(): Promise<CatalogGame[]> {
  if (!hostPresent) return demo.fetchCatalog();
  const res = await send("GET", "/catalog");
  if (!ok(res)) throw httpError(res);
  return parse<CatalogGame[]>(res);
}

export async function startDeviceLogin(): Promise<DeviceLogin> {
  if (!hostPresent) return demo.startDeviceLogin();
  const res = await send("POST", "/login");
  if (!ok(res)) throw httpError(res);
  return parse<DeviceLogin>(res);
}

export async function pollDeviceToken(deviceCode: string): Promise<PollResult> {
  if (!hostPresent) return demo.pollDeviceToken(deviceCode);
  const res = await send("POST", "/token", { "content-type": "application/json" }, JSON.stringify({ device_code: deviceCode }));
  if (res.status === 428) return { state: "pending" };
  if (res.status === 410) return { state: "expired" };
  if (!ok(res)) throw httpError(res);
  let answer: { access_token: string };
  try {
    answer = parse<{ access_token: string }>(res);
  } catch {
    // The parser quotes the body, and this body carries the token.
    throw new SyntaxError("token answer is not JSON");
  }
  return { state: "ok", token: answer.access_token };
}

/** Revokes the session at the service (best effort), then deletes the stored token. */
export async function signOutAtService(token: string): Promise<void> {
  if (!hostPresent) return demo.signOutAtService(token);
  try {
    await send("POST", "/logout", bearer(token));
  } catch {
    // the stored token goes whatever the service says
  }
  await clearToken();
}

/** The web sign-in page that leads on to buying `planSlug` of `gameSlug`. */
export function checkoutUrl(gameSlug: string, planSlug: string): string {
  const next = "/dashboard?jeu=" + gameSlug + "&offre=" + planSlug;
  return SERVICE_ORIGIN + "/login?next=" + encodeURIComponent(next);
}

export async function openExternal(url: string): Promise<void> {
  if (!hostPresent) return demo.openExternal(url);
  await invoke("opener:open_url", { url });
}

export async function toggleWindow(): Promise<void> {
  if (!hostPresent) return demo.toggleWindow();
  await invoke("window_toggle");
}

/** The stored token, or null when none is stored (an empty value counts as none). */
export async function readToken(): Promise<string | null> {
  const value = hostPresent ? await invoke<string | null>("token_get") : await demo.readToken();
  return typeof value === "string" && value !== "" ? value : null;
}

export async function storeToken(token: string): Promise<void> {
  if (!hostPresent) return demo.storeToken(token);
  await invoke("token_set", { token });
}

export async function clearToken(): Promise<void> {
  if (!hostPresent) return demo.clearToken();
  await invoke("token_clear");
}
