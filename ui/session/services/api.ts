/**
 * The UI document's only way to the service and to the host's session and window
 * commands. Stateless: nothing is cached or retried and the caller passes the token.
 * Each operation goes to the page's one service (the host's, or the demo's without it).
 */
import { SERVICE_ORIGIN } from "./config";
import type { CatalogGame, DeviceLogin, OrderRecord, PollResult, ServerRecord, UserRecord } from "./records";
import { service } from "./current";
import type { ReadOptions } from "./service";

export { SessionExpired } from "./records";
export type {
  CatalogGame,
  CatalogPlan,
  DeviceLogin,
  GameRef,
  GameSlug,
  OrderRecord,
  OrderStatus,
  PollResult,
  ServerRecord,
  ServerStatus,
  UserRecord,
} from "./records";

export const fetchMe = (token: string, options?: ReadOptions): Promise<UserRecord> =>
  options ? service().fetchMe(token, options) : service().fetchMe(token);
export const fetchServers = (token: string): Promise<ServerRecord[]> => service().fetchServers(token);
export const fetchOrders = (token: string): Promise<OrderRecord[]> => service().fetchOrders(token);
export const fetchCatalog = (): Promise<CatalogGame[]> => service().fetchCatalog();
export const startDeviceLogin = (): Promise<DeviceLogin> => service().startDeviceLogin();
export const pollDeviceToken = (deviceCode: string): Promise<PollResult> => service().pollDeviceToken(deviceCode);
/** Revokes the session at the service (best effort), then deletes the stored token. */
export const signOutAtService = (token: string): Promise<void> => service().signOutAtService(token);
export const revokeAtService = (token: string): Promise<void> => service().revokeAtService(token);
export const openExternal = (url: string): Promise<void> => service().openExternal(url);
export const toggleWindow = (): Promise<void> => service().toggleWindow();
export const storeToken = (token: string): Promise<void> => service().storeToken(token);
export const clearToken = (): Promise<void> => service().clearToken();

/** The stored token, or null when none is stored (an empty value counts as none). */
export async function readToken(): Promise<string | null> {
  const value = await service().readToken();
  return typeof value === "string" && value !== "" ? value : null;
}

/** The web sign-in page that leads on to buying `planSlug` of `gameSlug`. */
export function checkoutUrl(gameSlug: string, planSlug: string): string {
  const next = "/dashboard?jeu=" + gameSlug + "&offre=" + planSlug;
  return SERVICE_ORIGIN + "/login?next=" + encodeURIComponent(next);
}
