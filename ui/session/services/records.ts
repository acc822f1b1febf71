/**
 * The desktop API's records, as the service sends them: members not listed are ignored
 * and nothing is checked or converted. Dates are ISO 8601 texts. One type per record,
 * shared by the client, the demo service and the views.
 */

/** The five games in their fixed order (the toys' stagger order too). */
export const GAME_SLUGS = ["minecraft", "cs2", "rust", "valheim", "palworld"] as const;

/** One of the five games; records carry slugs as plain strings, as the service sends them. */
export type GameSlug = (typeof GAME_SLUGS)[number];

export interface UserRecord {
  id: string;
  name: string;
  username: string | null;
  image: string | null;
  verified: boolean;
  memberSince: string;
}

export type ServerStatus = "PENDING" | "PROVISIONING" | "RUNNING" | "STOPPED" | "SUSPENDED" | "TERMINATED";

/** A game as records name it. */
export interface GameRef {
  slug: string;
  name: string;
}

export interface ServerRecord {
  id: string;
  name: string;
  status: ServerStatus;
  region: string;
  address: string | null;
  game: GameRef;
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
  game: GameRef;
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
