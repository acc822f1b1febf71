/**
 * The demo service: what the API client answers when the page runs without the host.
 * Fixed records, the session token in local storage, and a device sign-in that is
 * approved by itself after a few polls.
 */
import { SERVICE_ORIGIN } from "./config";
import { SERVICE_HOST } from "./origin";
import type { CatalogGame, CatalogPlan, DeviceLogin, OrderRecord, ServerRecord, UserRecord } from "./records";
import type { Service } from "./service";

export const MOCK_TOKEN_KEY = "zelvo.mock.token";
export const DEMO_TOKEN = "zlv_demo";
/** Polls answered `pending` before the first sign-in of a page is approved. */
const PENDING_POLLS = 3;

export const DEMO_USER: UserRecord = {
  id: "u_demo",
  name: "Demo",
  username: "demo.zelvo",
  image: null,
  verified: true,
  memberSince: "2026-11-02T10:00:00.000Z",
};

export const DEMO_SERVERS: readonly ServerRecord[] = [
  {
    id: "s1",
    name: "Survie entre potes",
    status: "RUNNING",
    region: "eu-west",
    address: "play." + SERVICE_HOST + ":25565",
    game: { slug: "minecraft", name: "Minecraft" },
    plan: { name: "Pro", ramMb: 6144, vcpu: 2, diskGb: 40, slots: 40 },
    expiresAt: "2027-01-14T00:00:00.000Z",
  },
  {
    id: "s2",
    name: "Clan du Nord",
    status: "STOPPED",
    region: "eu-west",
    // A documentation range address: copyable, yet reaches nobody's machine.
    address: "203.0.113.42:2456",
    game: { slug: "valheim", name: "Valheim" },
    plan: { name: "Clan", ramMb: 4096, vcpu: 2, diskGb: 30, slots: 10 },
    expiresAt: "2027-01-03T00:00:00.000Z",
  },
  {
    id: "s3",
    name: "Retake 128",
    status: "PROVISIONING",
    region: "eu-west",
    address: null,
    game: { slug: "cs2", name: "Counter-Strike 2" },
    plan: { name: "Community", ramMb: 4096, vcpu: 3, diskGb: 40, slots: 32 },
    expiresAt: null,
  },
];

export const DEMO_ORDERS: readonly OrderRecord[] = [
  {
    id: "o3",
    status: "PENDING",
    amountCents: 1499,
    currency: "eur",
    createdAt: "2026-12-16T08:05:00.000Z",
    game: { slug: "cs2", name: "Counter-Strike 2" },
    plan: { name: "Community" },
  },
  {
    id: "o1",
    status: "PAID",
    amountCents: 1199,
    currency: "eur",
    createdAt: "2026-12-14T09:12:00.000Z",
    game: { slug: "minecraft", name: "Minecraft" },
    plan: { name: "Pro" },
  },
  {
    id: "o2",
    status: "PAID",
    amountCents: 899,
    currency: "eur",
    createdAt: "2026-12-03T18:40:00.000Z",
    game: { slug: "valheim", name: "Valheim" },
    plan: { name: "Clan" },
  },
];

const plan = (
  slug: string,
  name: string,
  ramGb: number,
  vcpu: number,
  diskGb: number,
  slots: number,
  priceEur: number,
  popular: boolean,
): CatalogPlan => ({
  slug,
  name,
  ramGb,
  vcpu,
  diskGb,
  slots,
  priceEur,
  popular,
});

const game = (
  slug: CatalogGame["slug"],
  name: string,
  tagline: string,
  taglineEn: string,
  plans: CatalogGame["plans"],
): CatalogGame => ({
  slug,
  name,
  tagline,
  taglineEn,
  url: SERVICE_ORIGIN + "/jeux/" + slug,
  plans,
});

export const DEMO_CATALOG: readonly CatalogGame[] = [
  game(
    "minecraft",
    "Minecraft",
    "Survie, Vanilla, moddé (Forge / Fabric) ou cross-play Bedrock.",
    "Survival, vanilla, modded (Forge / Fabric) or Bedrock cross-play.",
    [
      plan("starter", "Starter", 2, 1, 15, 10, 4.99, false),
      plan("pro", "Pro", 6, 2, 40, 40, 11.99, true),
      plan("ultimate", "Ultimate", 12, 4, 80, 120, 22.99, false),
    ],
  ),
  game(
    "cs2",
    "Counter-Strike 2",
    "Serveurs compétitifs, retake, surf ou practice 128 tick.",
    "Competitive, retake, surf or practice servers at 128 tick.",
    [plan("5v5", "5v5", 2, 2, 25, 12, 7.99, false), plan("community", "Community", 4, 3, 40, 32, 14.99, true)],
  ),
  game(
    "rust",
    "Rust",
    "Wipe auto, Oxide/uMod, map custom et taux configurables.",
    "Automatic wipes, Oxide/uMod, custom maps and adjustable rates.",
    [plan("small", "Small", 6, 3, 40, 60, 13.99, false), plan("large", "Large", 12, 5, 80, 200, 27.99, true)],
  ),
  game(
    "valheim",
    "Valheim",
    "Monde dédié persistant pour ton clan, mods BepInEx supportés.",
    "A persistent dedicated world for your clan, BepInEx mods supported.",
    [plan("clan", "Clan", 4, 2, 30, 10, 8.99, true)],
  ),
  game(
    "palworld",
    "Palworld",
    "Serveur dédié jusqu'à 32 joueurs, sauvegardes automatiques.",
    "Dedicated server for up to 32 players, with automatic backups.",
    [plan("guild", "Guild", 8, 4, 50, 32, 16.99, true)],
  ),
];

export const DEMO_USER_CODE = "ZLV7-K4QX";

export const DEMO_LOGIN: DeviceLogin = {
  device_code: "demo-device-code",
  user_code: DEMO_USER_CODE,
  verification_uri: SERVICE_ORIGIN + "/desktop",
  verification_uri_complete: SERVICE_ORIGIN + "/desktop?code=" + DEMO_USER_CODE,
  expires_in: 600,
  interval: 3,
};

export interface DemoEnv {
  /** The page address's query string, read again where a variant is read per call. */
  search: () => string;
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem">;
  /** Opens an address in a new tab that cannot reach back to this page. */
  openTab: (url: string) => void;
}

function mockOf(search: string): string | null {
  return new URLSearchParams(search).get("mock");
}

// Fresh copies, so a view that mutates a record cannot change the next answer.
const copy = <T>(value: T): T => structuredClone(value);

export interface Demo extends Service {
  /** An authorised read by path; a path the demo does not know fails "mock: " + path. */
  get<T>(path: string): Promise<T>;
}

export function createDemo(env: DemoEnv): Demo {
  const empty = mockOf(env.search()) === "empty";
  // One count for the page's whole life: later sign-ins complete at their first poll.
  let polls = 0;

  function read(path: string): unknown {
    switch (path) {
      case "/me":
        return DEMO_USER;
      case "/servers":
        return empty ? [] : DEMO_SERVERS;
      case "/orders":
        return empty ? [] : DEMO_ORDERS;
      default:
        throw new Error("mock: " + path);
    }
  }

  const get = async <T>(path: string): Promise<T> => copy(read(path)) as T;

  return {
    get,
    fetchMe: (_token: string) => get<UserRecord>("/me"),
    fetchServers: (_token: string) => get<ServerRecord[]>("/servers"),
    fetchOrders: (_token: string) => get<OrderRecord[]>("/orders"),
    fetchCatalog: async () => copy(DEMO_CATALOG as CatalogGame[]),
    startDeviceLogin: async () => ({ ...DEMO_LOGIN }),
    pollDeviceToken: async (_deviceCode: string) => {
      polls += 1;
      if (mockOf(env.search()) !== "wait" && polls > PENDING_POLLS) return { state: "ok", token: DEMO_TOKEN };
      return { state: "pending" };
    },
    signOutAtService: async (_token: string): Promise<void> => {
      env.storage.removeItem(MOCK_TOKEN_KEY);
    },
    // the demo issues no real sessions: nothing to end
    revokeAtService: async (): Promise<void> => {},
    openExternal: async (url: string): Promise<void> => {
      env.openTab(url);
    },
    toggleWindow: async (): Promise<void> => {},
    windowOp: async (): Promise<void> => {},
    appVersion: async () => null,
    // the demo update (`mock` = `update`) is the notice's own simulation
    updater: () => null,
    readToken: async () => env.storage.getItem(MOCK_TOKEN_KEY),
    storeToken: async (token: string): Promise<void> => {
      env.storage.setItem(MOCK_TOKEN_KEY, token);
    },
    clearToken: async (): Promise<void> => {
      env.storage.removeItem(MOCK_TOKEN_KEY);
    },
  };
}

const pageEnv: DemoEnv = {
  search: () => (typeof location !== "undefined" ? location.search : ""),
  storage: {
    getItem: (k) => localStorage.getItem(k),
    setItem: (k, v) => localStorage.setItem(k, v),
    removeItem: (k) => localStorage.removeItem(k),
  },
  openTab: (url) => {
    window.open(url, "_blank", "noopener");
  },
};

/** The page's one demo service: its poll counter lives as long as the page. */
export const demoService: Demo = createDemo(pageEnv);
