/**
 * A stand-in for the page's service, in place until the test ends (the set-up file puts
 * the page's own back). Every operation the test does not give fails loudly, so a view
 * that asks for more than it should is caught.
 */
import { vi, type Mock } from "vitest";
import { provideService } from "../../ui/session/services/current";
import type { Service } from "../../ui/session/services/service";

export type FakeService = { [K in keyof Service]: Mock<Service[K]> };

const OPERATIONS: (keyof Service)[] = [
  "fetchMe",
  "fetchServers",
  "fetchOrders",
  "fetchCatalog",
  "startDeviceLogin",
  "pollDeviceToken",
  "signOutAtService",
  "openExternal",
  "toggleWindow",
  "readToken",
  "storeToken",
  "clearToken",
  "windowOp",
  "appVersion",
  "updater",
];

// Operations a view may ask for without the test giving them.
const DEFAULTS: Partial<Service> = { updater: () => null };

export function fakeService(given: Partial<Service> = {}): FakeService {
  const fake = Object.fromEntries(
    OPERATIONS.map((name) => [
      name,
      vi.fn(given[name] ?? DEFAULTS[name] ?? (() => Promise.reject(new Error(`unexpected ${name}`)))),
    ]),
  ) as unknown as FakeService;
  restores.push(provideService(fake));
  return fake;
}

const restores: (() => void)[] = [];

export function restoreService(): void {
  while (restores.length) restores.pop()!();
}
