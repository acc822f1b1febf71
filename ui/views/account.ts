import { fetchOrders, SessionExpired, type OrderRecord } from "../session/api";
import { hostPresent, invoke } from "../session/bridge";

/** Shown until the host names its version, and for good without the host. */
export const DEV_VERSION = "dev";

/** "@" + the user name, or null when there is none to show. */
export function handleOf(username: string | null | undefined): string | null {
  return typeof username === "string" && username !== "" ? `@${username}` : null;
}

/** The application version the host declares; DEV_VERSION without the host or on any failure. */
export async function readAppVersion(): Promise<string> {
  if (!hostPresent) return DEV_VERSION;
  try {
    const version = await invoke("app:version");
    return typeof version === "string" && version !== "" ? version : DEV_VERSION;
  } catch {
    return DEV_VERSION;
  }
}

export type BillingShown = "failed" | "loading" | "empty" | "list";

export function billingShown(orders: readonly OrderRecord[] | null, failed: boolean): BillingShown {
  if (failed) return "failed";
  if (orders === null) return "loading";
  return orders.length === 0 ? "empty" : "list";
}

export interface OrdersWatch {
  onOrders(orders: OrderRecord[]): void;
  onFailure(): void;
  onSignOut(): void;
}

/**
 * Reads the orders once. After the returned stop has run the answer is dropped, except
 * that an expired session still signs out.
 */
export function loadOrders(token: string, watch: OrdersWatch): () => void {
  let live = true;
  fetchOrders(token).then(
    (orders) => {
      if (live) watch.onOrders(orders);
    },
    (err: unknown) => {
      if (err instanceof SessionExpired) watch.onSignOut();
      else if (live) watch.onFailure();
    },
  );
  return () => {
    live = false;
  };
}
