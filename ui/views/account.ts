import type { OrderRecord } from "../session/services/api";
import { service } from "../session/services/current";

/** Shown until the host names its version, and for good without the host. */
export const DEV_VERSION = "dev";

/** "@" + the user name, or null when there is none to show. */
export function handleOf(username: string | null | undefined): string | null {
  return typeof username === "string" && username !== "" ? `@${username}` : null;
}

/** The application version the host declares; DEV_VERSION without the host or on any failure. */
export async function readAppVersion(): Promise<string> {
  try {
    const version = await service().appVersion();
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
