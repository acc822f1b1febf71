/**
 * The service as the host gives it: every desktop API request through the host's HTTP
 * relay, the token in the host's vault, the window and the browser through host commands.
 */
import { channel, invoke, type HostChannel, type Invoke } from "./bridge";
import { API_BASE } from "./origin";
import type { CatalogGame, DeviceLogin, OrderRecord, ServerRecord, UserRecord } from "./records";
import { SessionExpired } from "./records";
import { relayFetch, type RelayOptions, type RelayResponse } from "./relay";
import type { Service, UpdateDescriptor, UpdateEvent, Updater } from "./service";

const ok = (res: RelayResponse) => res.status >= 200 && res.status <= 299;

function httpError(res: RelayResponse): Error {
  return new Error("HTTP " + res.status);
}

function bearer(token: string): Record<string, string> {
  return { authorization: "Bearer " + token };
}

function parse<T>(res: RelayResponse): T {
  return JSON.parse(res.body) as T;
}

/** A progress channel to hand to a host command; none without the host. */
export type MakeChannel = <T>(onmessage: (message: T) => void) => HostChannel<T> | undefined;

const noChannel: MakeChannel = () => undefined;

export function createHostService(call: Invoke, makeChannel: MakeChannel = noChannel): Service {
  const updater = createHostUpdater(call, makeChannel);
  const send = (method: "GET" | "POST", path: string, headers: Record<string, string> = {}, body = "", options?: RelayOptions) =>
    options
      ? relayFetch(call, { method, url: API_BASE + path, headers, body }, options)
      : relayFetch(call, { method, url: API_BASE + path, headers, body });

  async function authorisedGet<T>(path: string, token: string, options?: RelayOptions): Promise<T> {
    const res = await send("GET", path, bearer(token), "", options);
    if (res.status === 401) throw new SessionExpired();
    if (!ok(res)) throw httpError(res);
    return parse<T>(res);
  }

  async function publicRead<T>(method: "GET" | "POST", path: string): Promise<T> {
    const res = await send(method, path);
    if (!ok(res)) throw httpError(res);
    return parse<T>(res);
  }

  const clearToken = async () => {
    await call("token_clear");
  };

  return {
    fetchMe: (token, options) => authorisedGet<UserRecord>("/me", token, options),
    fetchServers: (token) => authorisedGet<ServerRecord[]>("/servers", token),
    fetchOrders: (token) => authorisedGet<OrderRecord[]>("/orders", token),
    fetchCatalog: () => publicRead<CatalogGame[]>("GET", "/catalog"),
    startDeviceLogin: () => publicRead<DeviceLogin>("POST", "/login"),
    async pollDeviceToken(deviceCode) {
      const res = await send(
        "POST",
        "/token",
        { "content-type": "application/json" },
        JSON.stringify({ device_code: deviceCode }),
      );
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
    },
    async signOutAtService(token) {
      try {
        await send("POST", "/logout", bearer(token));
      } catch {
        // the stored token goes whatever the service says
      }
      await clearToken();
    },
    async revokeAtService(token) {
      await send("POST", "/logout", bearer(token)).catch(() => {});
    },
    async openExternal(url) {
      await call("opener:open_url", { url });
    },
    async toggleWindow() {
      await call("window_toggle");
    },
    readToken: () => call<string | null>("token_get"),
    async storeToken(token) {
      await call("token_set", { token });
    },
    clearToken,
    async windowOp(op) {
      await call(`window:${op}`);
    },
    async appVersion() {
      const version = await call("app:version");
      return typeof version === "string" ? version : null;
    },
    updater: () => updater,
  };
}

/** The page's host service, on the bridge the host injected (chosen only where there is one). */
export const hostService: Service = createHostService(invoke, channel);

/**
 * The host's updater and restart facility. A check answers null or the release with the
 * host's handle `rid`; the install streams its progress on the `onEvent` channel and,
 * where the installer takes over, never answers at all.
 */
export function createHostUpdater(call: Invoke, makeChannel: MakeChannel): Updater {
  return {
    async check() {
      const found = await call<unknown>("updater:check");
      if (found === null || found === undefined) return null;
      if (typeof found !== "object" || typeof (found as { version?: unknown }).version !== "string")
        throw new Error("unexpected update answer");
      return found as UpdateDescriptor;
    },
    async downloadAndInstall(update, onEvent) {
      const onMessage = makeChannel<UpdateEvent>(onEvent);
      if (!onMessage) throw new Error("offline");
      await call("updater:download_and_install", { rid: update.rid, onEvent: onMessage });
    },
    async restart() {
      await call("restart:restart");
    },
  };
}
