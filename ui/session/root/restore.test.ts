import { describe, expect, it } from "vitest";
import { answer, host, relay, serviceAnswers as service, installHostBridge } from "../../../tests/ui/hostBridge";
import * as api from "../services/api";
import { beginRestore, restoreSession } from "./root";

// The restore through the client as it runs inside the host.
installHostBridge();

describe("restore", () => {
  const deps = { readToken: api.readToken, fetchMe: api.fetchMe, signOutAtService: api.signOutAtService };
  const user = {
    id: "u1",
    name: "ninja42",
    username: null,
    image: null,
    verified: false,
    memberSince: "2026-11-02T10:00:00.000Z",
  };

  it("a restore begun early says its result only once it has settled", async () => {
    host.mockResolvedValue("zlv_stored");
    service({ "GET /me": answer(200, user) });
    const early = beginRestore(deps);
    expect(early.settled()).toBeUndefined();
    expect(await early.result).toEqual({ token: "zlv_stored", user });
    expect(early.settled()).toEqual({ session: { token: "zlv_stored", user } });
  });

  it("without a stored token nothing reaches the service", async () => {
    host.mockResolvedValue("");
    expect(await restoreSession(deps)).toBeNull();
    expect(relay).not.toHaveBeenCalled();
  });

  it("a stored token with its user restores the session", async () => {
    host.mockResolvedValue("zlv_stored");
    service({ "GET /me": answer(200, user) });
    expect(await restoreSession(deps)).toEqual({ token: "zlv_stored", user });
  });

  it("a 401 sends one logout with an empty bearer and deletes the token", async () => {
    host.mockImplementation(async (cmd: string) => (cmd === "token_get" ? "zlv_stored" : null));
    service({ "GET /me": answer(401), "POST /logout": answer(200) });
    expect(await restoreSession(deps)).toBeNull();
    const logouts = relay.mock.calls.filter(([r]) => r.url.endsWith("/logout"));
    expect(logouts.map(([r]) => r.headers)).toEqual([{ authorization: "Bearer " }]);
    expect(host).toHaveBeenCalledWith("token_clear");
  });

  it.each([
    ["the service is unreachable", () => service({ "GET /me": new Error("could not resolve host") })],
    ["the service answers 500", () => service({ "GET /me": answer(500) })],
    ["the vault fails", () => host.mockRejectedValue("secret service unavailable")],
  ])("when %s the token stays stored", async (_name, arrange) => {
    host.mockResolvedValue("zlv_stored");
    arrange();
    expect(await restoreSession(deps)).toBeNull();
    expect(host).not.toHaveBeenCalledWith("token_clear");
    expect(relay.mock.calls.some(([r]) => r.url.endsWith("/logout"))).toBe(false);
  });
});
