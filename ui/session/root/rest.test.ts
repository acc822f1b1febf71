import { describe, expect, it, vi } from "vitest";
import { createUpdateStore } from "../update/update";
import { createRestFlag, holdWhileInstalling, queryWith, replaceAddress, signInHoldsRest } from "./rest";
import type { SignInState } from "../signin/signin";

const root = () => ({ dataset: {} as DOMStringMap });

describe("the rest flag", () => {
  it("is down until the start lets go, and down while any reason holds it", () => {
    const el = root();
    const flag = createRestFlag(el);
    expect(el.dataset.rest).toBeUndefined();
    flag.hold("start", false);
    expect(el.dataset.rest).toBe("ready");
    flag.hold("signin", true);
    flag.hold("update", true);
    flag.hold("signin", true);
    flag.hold("signin", false);
    expect([el.dataset.rest, flag.ready()]).toEqual([undefined, false]);
    flag.hold("update", false);
    flag.hold("update", false);
    expect([el.dataset.rest, flag.ready()]).toEqual(["ready", true]);
  });

  it("counts what the screen still draws only while the page is visible", () => {
    const el = root();
    let hidden = false;
    const flag = createRestFlag(el, ["start"], () => hidden);
    flag.drawing("toys", true);
    flag.hold("start", false);
    expect(flag.ready()).toBe(false);
    flag.drawing("toys", false);
    expect(el.dataset.rest).toBe("ready");
    flag.drawing("toys", true);
    expect(el.dataset.rest).toBeUndefined();
    // hidden with a toy caught mid-pop: it draws no further, and holds nothing
    hidden = true;
    flag.refresh();
    expect(el.dataset.rest).toBe("ready");
    flag.hold("signin", true);
    expect(el.dataset.rest).toBeUndefined();
    flag.hold("signin", false);
    hidden = false;
    flag.refresh();
    expect(el.dataset.rest).toBeUndefined();
  });

  it.each<[SignInState, boolean]>([
    [{ step: "idle" }, false],
    [{ step: "idle", error: { kind: "expired", lang: "fr" } }, false],
    [{ step: "starting" }, true],
    [
      {
        step: "waiting",
        login: {
          device_code: "d",
          user_code: "A",
          verification_uri: "u",
          verification_uri_complete: "u",
          expires_in: 600,
          interval: 5,
        },
      },
      true,
    ],
    [{ step: "unsaved" }, true],
    [{ step: "retry", error: { kind: "start", lang: "en" }, busy: false }, true],
  ])("a sign-in in %o holds it: %s", (state, holds) => {
    expect(signInHoldsRest(state)).toBe(holds);
  });

  it("is held while an update installs, and let go when the holder stops", () => {
    const el = root();
    const flag = createRestFlag(el, []);
    const store = createUpdateStore({ step: "ready", version: "0.3.0" });
    const stop = holdWhileInstalling(store, flag);
    expect(flag.ready()).toBe(true);
    store.set({ step: "installing", version: "0.3.0", percent: 40 });
    expect(el.dataset.rest).toBeUndefined();
    store.set({ step: "failed", version: "0.3.0" });
    expect(flag.ready()).toBe(true);
    store.set({ step: "installing", version: "0.3.0", percent: null });
    stop();
    expect(flag.ready()).toBe(true);
    store.set({ step: "installing", version: "0.3.0", percent: 1 });
    expect(flag.ready()).toBe(true);
  });
});

describe("the address", () => {
  it.each([
    ["", { tab: "offers" }, "?tab=offers"],
    ["?mock=update", { tab: "servers" }, "?mock=update&tab=servers"],
    ["?tab=offers&game=mc&plan=p2", { game: null, plan: null }, "?tab=offers"],
    ["?game=mc&mock=x", { game: "vh", plan: null }, "?game=vh&mock=x"],
    ["?tab=servers", { tab: null }, ""],
    ["?game=a%20b", { plan: "x&y" }, "?game=a+b&plan=x%26y"],
  ])("%s with %o is %s", (search, keys, expected) => {
    expect(queryWith(search, keys)).toBe(expected);
  });

  it("is replaced in place, keeping path, fragment and state, and left alone when it already says so", () => {
    const history = { state: { kept: 1 }, replaceState: vi.fn() };
    const win = { location: { pathname: "/index.html", search: "?tab=offers", hash: "#x" }, history };
    replaceAddress(win, { tab: "offers" });
    expect(history.replaceState).not.toHaveBeenCalled();
    replaceAddress(win, { tab: "account" });
    expect(history.replaceState).toHaveBeenCalledWith({ kept: 1 }, "", "/index.html?tab=account#x");
  });
});
