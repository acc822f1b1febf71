/**
 * The client as it runs inside the host, on a stand-in bridge: requests go to the relay
 * command, everything else is a host command. `installHostBridge` puts the host's service,
 * made over this bridge, in place for the suite.
 */
import { afterAll, beforeAll, beforeEach, vi } from "vitest";
import type { Invoke } from "../../ui/session/services/bridge";
import { provideService } from "../../ui/session/services/current";
import { createHostService } from "../../ui/session/services/hostService";
import type { RelayRequest, RelayResponse } from "../../ui/session/services/relay";

export const relay = vi.fn<(req: RelayRequest) => Promise<RelayResponse>>();
export const host = vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>();
const call = ((cmd: string, ...args: [Record<string, unknown>?]) =>
  cmd === "relay:fetch" ? relay(args[0]!.request as RelayRequest) : host(cmd, ...args)) as Invoke;

export const ORIGIN = "http://localhost:3000";

/** The host's service over the stand-in bridge for the suite; each test starts with no answers given. */
export function installHostBridge(): void {
  let restore: () => void;
  beforeAll(() => {
    restore = provideService(createHostService(call));
  });
  afterAll(() => restore());
  beforeEach(() => {
    relay.mockReset();
    host.mockReset();
    host.mockResolvedValue(null);
  });
}

export function answer(status: number, body: unknown = ""): RelayResponse {
  return { status, statusText: "", url: "", headers: [], body: typeof body === "string" ? body : JSON.stringify(body) };
}

/** Answers every request from a table keyed by "METHOD /path". */
export function serviceAnswers(table: Record<string, RelayResponse | Error>): void {
  relay.mockImplementation(async (req: RelayRequest) => {
    const key = req.method + " " + req.url.replace(ORIGIN + "/api/desktop", "");
    const a = table[key];
    if (!a) throw new Error("unexpected " + key);
    if (a instanceof Error) throw a;
    return a;
  });
}
