import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LangProvider } from "../../views/lang";
import { AppRoot } from "./AppRoot";
import { MOCK_TOKEN_KEY } from "../services/demo";

// jsdom has no WebGL: the toy layer stays out of these tests.
vi.mock("../../toys/ToyStage", () => ({ ToyStage: () => null }));

function mount(search: string, token?: string) {
  window.history.replaceState(null, "", "/" + search);
  if (token) localStorage.setItem(MOCK_TOKEN_KEY, token);
  localStorage.setItem("zelvo.lang", "fr");
  return render(
    <LangProvider>
      <AppRoot />
    </LangProvider>,
  );
}

const nav = (name: string) => screen.getByRole("button", { name });
const current = () =>
  screen
    .queryAllByRole("button")
    .filter((b) => b.getAttribute("aria-current") === "page")
    .map((b) => b.textContent);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(window, "open").mockReturnValue(null);
});
afterEach(() => {
  vi.useRealTimers();
  window.history.replaceState(null, "", "/");
});

async function settle(ms = 0) {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

describe("app root in the demo", () => {
  it("without a stored token shows the sign-in screen after the loading frame", async () => {
    mount("");
    expect(screen.queryByRole("button", { name: "Se connecter avec Discord" })).toBeNull();
    await settle();
    expect(screen.getByRole("button", { name: "Se connecter avec Discord" })).toBeTruthy();
  });

  it("lands on the tab of the address, and on servers after a sign-out and a new sign-in", async () => {
    mount("?tab=offers", "zlv_demo");
    await settle();
    expect(current()).toEqual(["Offres"]);

    fireEvent.click(screen.getByRole("button", { name: /Demo/ }));
    expect(current()).toEqual(["Compte"]);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Se déconnecter" }));
    await settle();
    expect(localStorage.getItem(MOCK_TOKEN_KEY)).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Se connecter avec Discord" }));
    await settle(12_000);
    expect(current()).toEqual(["Mes serveurs"]);
    expect(localStorage.getItem(MOCK_TOKEN_KEY)).toBe("zlv_demo");
  });

  it("the focus follows each screen change to the new heading, and stays on a navigation tab that was pressed", async () => {
    mount("", "zlv_demo");
    await settle();
    const heading = (name: string | RegExp) => screen.getByRole("heading", { level: 1, name });
    expect(document.activeElement).toBe(heading("Mes serveurs"));
    nav("Compte").focus();
    fireEvent.click(nav("Compte"));
    await settle();
    expect(document.activeElement).toBe(nav("Compte"));
    const signOut = screen.getByRole("button", { name: "Se déconnecter" });
    signOut.focus();
    fireEvent.click(signOut);
    await settle();
    expect(document.activeElement).toBe(heading(/Tes serveurs,/));
    const start = screen.getByRole("button", { name: "Se connecter avec Discord" });
    start.focus();
    fireEvent.click(start);
    await settle(1_000);
    expect(document.activeElement).toBe(heading(/Valide dans/));
    await settle(12_000);
    expect(document.activeElement).toBe(heading("Mes serveurs"));
  });

  it("an unknown tab marks no item and leaves the main area empty until a click", async () => {
    mount("?tab=nowhere", "zlv_demo");
    await settle();
    expect(current()).toEqual([]);
    expect(screen.getByRole("main").childElementCount).toBe(0);
    fireEvent.click(nav("Offres"));
    expect(current()).toEqual(["Offres"]);
    expect(screen.getByRole("main").childElementCount).toBeGreaterThan(0);
  });
});

describe("app root with a restore the page began", () => {
  const user = {
    id: "u1",
    name: "ninja42",
    username: null,
    image: null,
    verified: false,
    memberSince: "2026-11-02T10:00:00.000Z",
  };
  const signIn = () => screen.queryByRole("button", { name: "Se connecter avec Discord" });

  it.each([
    ["no session", null],
    ["a session", { token: "zlv_demo", user }],
  ])("settled with %s: the first render is already its screen", (_, session) => {
    localStorage.setItem("zelvo.lang", "fr");
    render(
      <LangProvider>
        <AppRoot restore={{ result: Promise.resolve(session), settled: () => ({ session }) }} />
      </LangProvider>,
    );
    expect(screen.queryByRole("status", { name: "Chargement…" })).toBeNull();
    if (session) expect(screen.getByRole("navigation", { name: "Navigation" })).toBeTruthy();
    else expect(signIn()).toBeTruthy();
  });

  it("still running: the loading frame, then the screen its result calls for", async () => {
    localStorage.setItem("zelvo.lang", "fr");
    let settle!: (s: null) => void;
    const result = new Promise<null>((r) => (settle = r));
    render(
      <LangProvider>
        <AppRoot restore={{ result, settled: () => undefined }} />
      </LangProvider>,
    );
    expect(screen.getByRole("status", { name: "Chargement…" })).toBeTruthy();
    settle(null);
    await settle0();
    expect(signIn()).toBeTruthy();
  });
});

async function settle0() {
  await act(() => vi.advanceTimersByTimeAsync(0));
}

describe("app root and the update schedule", () => {
  it.each([
    ["?mock=update", "the sign-in screen", undefined, "horizontal"],
    ["?mock=update", "the dashboard", "zlv_demo", "vertical"],
    ["?mock=empty", "the dashboard", "zlv_demo", null],
    ["", "the sign-in screen", undefined, null],
  ])("%s on %s: the banner at start is %s, and the root leaves no timer behind", async (query, _, token, form) => {
    // `mock` is read when the script loads: a fresh module graph for this address.
    window.history.replaceState(null, "", "/" + query);
    if (token) localStorage.setItem(MOCK_TOKEN_KEY, token);
    localStorage.setItem("zelvo.lang", "fr");
    vi.resetModules();
    const { AppRoot: FreshRoot } = await import("./AppRoot");
    const { LangProvider: FreshLang } = await import("../../views/lang");
    const view = render(
      <FreshLang>
        <FreshRoot />
      </FreshLang>,
    );
    await settle();
    if (token) expect(screen.getByRole("navigation", { name: "Navigation" })).toBeTruthy();
    const banner = screen.queryByRole("status");
    if (form === null) {
      expect(banner).toBeNull();
    } else {
      expect(banner?.getAttribute("data-update-banner")).toBe(form);
      expect(banner?.textContent).toContain("Version 0.3.0 disponible");
    }
    // the heading that takes the focus moves jsdom's selection, which jsdom announces on a 0 ms timer
    await settle();
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("app root and the page's rest", () => {
  const ready = () => document.documentElement.dataset.rest === "ready";
  const query = () => new URLSearchParams(window.location.search);

  it("the address follows the tab and the game shown, and the flag is down only while a sign-in is under way", async () => {
    mount("?mock=none");
    await settle();
    expect(ready()).toBe(true);
    expect(query().get("tab")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Se connecter avec Discord" }));
    await settle(1_000);
    expect(ready()).toBe(false);
    await settle(12_000);
    expect(current()).toEqual(["Mes serveurs"]);
    expect(ready()).toBe(true);
    expect([query().get("tab"), query().get("mock")]).toEqual(["servers", "none"]);

    fireEvent.click(nav("Offres"));
    await settle(1_000);
    expect(query().get("tab")).toBe("offers");
    fireEvent.click(screen.getAllByRole("button", { name: /dès/ })[0]!);
    await settle();
    const game = query().get("game");
    expect(game).toBeTruthy();
    fireEvent.click(nav("Compte"));
    await settle();
    expect([query().get("tab"), query().get("game")]).toEqual(["account", null]);
  });
});
