import { describe, expect, it } from "vitest";
import { answer, host, ORIGIN, relay, serviceAnswers as service, installHostBridge } from "../../../tests/ui/hostBridge";
import * as api from "./api";
import { service as current } from "./current";

installHostBridge();

async function failure(p: Promise<unknown>): Promise<unknown> {
  return p.then(
    () => {
      throw new Error("resolved");
    },
    (e: unknown) => e,
  );
}

describe("requests", () => {
  it("sends each operation's method, address, headers and body", async () => {
    service({
      "GET /me": answer(200, { id: "u1" }),
      "GET /servers": answer(200, []),
      "GET /orders": answer(200, []),
      "GET /catalog": answer(200, []),
      "POST /login": answer(200, { device_code: "d" }),
      "POST /token": answer(428),
      "POST /logout": answer(204),
    });
    await api.fetchMe("zlv_a");
    await api.fetchServers("zlv_a");
    await api.fetchOrders("zlv_a");
    await api.fetchCatalog();
    await api.startDeviceLogin();
    await api.pollDeviceToken("dev-1");
    await api.signOutAtService("zlv_a");
    const sent = relay.mock.calls.map(([r]) => [r.method, r.url, r.headers ?? {}, r.body ?? ""]);
    const bearer = { authorization: "Bearer zlv_a" };
    expect(sent).toEqual([
      ["GET", ORIGIN + "/api/desktop/me", bearer, ""],
      ["GET", ORIGIN + "/api/desktop/servers", bearer, ""],
      ["GET", ORIGIN + "/api/desktop/orders", bearer, ""],
      ["GET", ORIGIN + "/api/desktop/catalog", {}, ""],
      ["POST", ORIGIN + "/api/desktop/login", {}, ""],
      ["POST", ORIGIN + "/api/desktop/token", { "content-type": "application/json" }, '{"device_code":"dev-1"}'],
      ["POST", ORIGIN + "/api/desktop/logout", bearer, ""],
    ]);
  });
});

describe("answers and error kinds", () => {
  const bearerReads = [
    ["fetchMe", () => api.fetchMe("zlv_a"), "GET /me"],
    ["fetchServers", () => api.fetchServers("zlv_a"), "GET /servers"],
    ["fetchOrders", () => api.fetchOrders("zlv_a"), "GET /orders"],
  ] as const;

  it.each(bearerReads)("%s: 401 is SessionExpired without a message, 500 is HTTP 500", async (_n, call, key) => {
    service({ [key]: answer(401) });
    const expired = await failure(call());
    expect(expired).toBeInstanceOf(api.SessionExpired);
    expect((expired as Error).message).toBe("");
    service({ [key]: answer(500) });
    const other = await failure(call());
    expect(other).not.toBeInstanceOf(api.SessionExpired);
    expect((other as Error).message).toBe("HTTP 500");
  });

  it.each([
    ["fetchCatalog", () => api.fetchCatalog(), "GET /catalog"],
    ["startDeviceLogin", () => api.startDeviceLogin(), "POST /login"],
    ["pollDeviceToken", () => api.pollDeviceToken("d"), "POST /token"],
  ] as const)("%s: 401 is an ordinary HTTP 401", async (_n, call, key) => {
    service({ [key]: answer(401) });
    const e = await failure(call());
    expect(e).not.toBeInstanceOf(api.SessionExpired);
    expect((e as Error).message).toBe("HTTP 401");
  });

  it.each([
    [428, { state: "pending" }],
    [410, { state: "expired" }],
    [200, { state: "ok", token: "zlv_new" }],
  ])("the token poll answered %i gives %o", async (status, result) => {
    service({ "POST /token": answer(status, status === 200 ? { access_token: "zlv_new", token_type: "bearer" } : "") });
    expect(await api.pollDeviceToken("d")).toEqual(result);
  });

  it.each([400, 500])("the token poll answered %i fails with HTTP %i", async (status) => {
    service({ "POST /token": answer(status) });
    expect(((await failure(api.pollDeviceToken("d"))) as Error).message).toBe("HTTP " + status);
  });

  it("an empty server list is a list, not an error", async () => {
    service({ "GET /servers": answer(200, "[]") });
    expect(await api.fetchServers("zlv_a")).toEqual([]);
  });

  it("a relay failure reaches the caller unchanged", async () => {
    const refused = "address outside the relay's scope";
    relay.mockRejectedValue(refused);
    expect(await failure(api.fetchMe("zlv_a"))).toBe(refused);
    expect(await failure(api.fetchCatalog())).toBe(refused);
  });

  it("a body that is not JSON fails the call", async () => {
    service({ "GET /me": answer(200, "<html>") });
    expect(await failure(api.fetchMe("zlv_a"))).toBeInstanceOf(SyntaxError);
  });

  it("a broken token answer does not quote the token in its error", async () => {
    service({ "POST /token": answer(200, '{"access_token":"zlv_secret1234') });
    const e = (await failure(api.pollDeviceToken("d"))) as Error;
    expect(e).toBeInstanceOf(SyntaxError);
    expect(e.message).not.toContain("zlv_secret");
  });
});

describe("host commands", () => {
  it("map onto the bridge's commands", async () => {
    await api.storeToken("zlv_t");
    await api.clearToken();
    await api.toggleWindow();
    await api.openExternal(ORIGIN + "/desktop?code=AB12-CD34");
    const page = current(); // the host's service over the stand-in bridge
    await page.windowOp("minimize");
    await page.windowOp("close");
    host.mockResolvedValueOnce("0.2.3");
    expect(await page.appVersion()).toBe("0.2.3");
    expect(host.mock.calls).toEqual([
      ["token_set", { token: "zlv_t" }],
      ["token_clear"],
      ["window_toggle"],
      ["opener:open_url", { url: ORIGIN + "/desktop?code=AB12-CD34" }],
      ["window:minimize"],
      ["window:close"],
      ["app:version"],
    ]);
  });

  it.each([
    ["zlv_stored", "zlv_stored"],
    ["", null],
    [null, null],
  ])("readToken of %o gives %o", async (stored, expected) => {
    host.mockResolvedValue(stored);
    expect(await api.readToken()).toBe(expected);
  });

  it("signOutAtService deletes the token even when the service cannot be reached", async () => {
    relay.mockRejectedValue("could not connect");
    await expect(api.signOutAtService("zlv_a")).resolves.toBeUndefined();
    expect(host).toHaveBeenCalledWith("token_clear");
  });

  it("signOutAtService fails only when deleting the token fails", async () => {
    service({ "POST /logout": answer(204) });
    host.mockRejectedValue("store locked");
    expect(await failure(api.signOutAtService("zlv_a"))).toBe("store locked");
  });
});

describe("checkoutUrl", () => {
  it.each([
    ["minecraft", "pro", "/login?next=%2Fdashboard%3Fjeu%3Dminecraft%26offre%3Dpro"],
    ["cs2", "5v5", "/login?next=%2Fdashboard%3Fjeu%3Dcs2%26offre%3D5v5"],
    // Slugs go in as they are and the whole text is encoded once.
    ["a b", "x&y=z~*'()!", "/login?next=%2Fdashboard%3Fjeu%3Da%20b%26offre%3Dx%26y%3Dz~*'()!"],
  ])("%s / %s", (game, plan, path) => {
    expect(api.checkoutUrl(game, plan)).toBe(ORIGIN + path);
  });
});
