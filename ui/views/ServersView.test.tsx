import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeService, type FakeService } from "../../tests/ui/fakeService";
import { SessionExpired, type ServerRecord } from "../session/services/api";
import { LangProvider } from "./lang";
import { memoryGb, REFRESH_MS, specLine } from "./servers";
import { ServersView } from "./ServersView";

let fetchServers: FakeService["fetchServers"];

function server(over: Partial<ServerRecord> = {}): ServerRecord {
  return {
    id: "s1",
    name: "Survie entre potes",
    status: "RUNNING",
    region: "eu-west",
    address: "play.example.test:25565",
    game: { slug: "minecraft", name: "Minecraft" },
    plan: { name: "Pro", ramMb: 6144, vcpu: 2, diskGb: 40, slots: 40 },
    expiresAt: "2027-01-14T12:00:00.000Z",
    ...over,
  } as ServerRecord;
}

const fr = (a: string) => a;
const en = (_: string, b: string) => b;

describe("spec line", () => {
  it.each([
    [server(), fr, "fr-FR", "6 Go · 2 vCPU · 40 Go SSD · renouvellement le 14\u00a0janvier\u00a02027"],
    [server(), en, "en-IE", "6 GB · 2 vCPU · 40 GB SSD · renews on 14\u00a0January\u00a02027"],
    [
      server({ expiresAt: null, plan: { name: "S", ramMb: 1536, vcpu: 3, diskGb: 40, slots: 8 } }),
      fr,
      "fr-FR",
      "1.5 Go · 3 vCPU · 40 Go SSD",
    ],
  ])("%#", (s, t, locale, expected) => {
    expect(specLine(s, t, locale)).toBe(expected);
  });

  it("writes memory as a plain number", () => {
    expect([6144, 1536, 512, 1024 * 1024].map(memoryGb)).toEqual(["6", "1.5", "0.5", "1024"]);
  });
});

async function flush() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

function show(props: Partial<Parameters<typeof ServersView>[0]> = {}, lang = "fr") {
  localStorage.setItem("zelvo.lang", lang);
  const onSignOut = vi.fn();
  const onShop = vi.fn();
  const view = (
    <LangProvider>
      <ServersView token="zlv_t" onSignOut={onSignOut} onShop={onShop} {...props} />
    </LangProvider>
  );
  return { ...render(view), onSignOut, onShop, view };
}

describe("ServersView", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    fetchServers = fakeService().fetchServers;
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("shows placeholders until the first answer, requesting at once with the token", async () => {
    fetchServers.mockReturnValue(new Promise(() => {}));
    show();
    expect(fetchServers).toHaveBeenCalledWith("zlv_t");
    expect(screen.getByTestId("servers-loading").children).toHaveLength(3);
  });

  it("shows the empty state for an empty list, whose button opens the plans", async () => {
    fetchServers.mockResolvedValue([]);
    const { onShop, container } = show();
    await flush();
    expect(screen.queryByTestId("servers-loading")).toBeNull();
    expect(screen.getByText("Pas encore de serveur.")).toBeTruthy();
    const toys = [...container.querySelectorAll("[data-toy-card]")];
    expect(toys.map((a) => a.getAttribute("data-toy-card"))).toEqual(["minecraft", "cs2", "valheim", "rust", "palworld"]);
    expect(toys.every((a) => a.hasAttribute("data-toy-turn"))).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: /Voir les offres/ }));
    expect(onShop).toHaveBeenCalledTimes(1);
  });

  it("draws a card per server; a server without address gets the text and no copy button", async () => {
    fetchServers.mockResolvedValue([
      server(),
      server({
        id: "s3",
        name: "Retake 128",
        status: "PROVISIONING",
        address: null,
        expiresAt: null,
        game: { slug: "cs2", name: "Counter-Strike 2" },
        plan: { name: "Community", ramMb: 4096, vcpu: 3, diskGb: 40, slots: 32 },
      }),
    ]);
    const { container } = show({}, "en");
    await flush();
    const cards = container.querySelectorAll("li");
    expect(cards).toHaveLength(2);
    const first = cards[0]!;
    const second = cards[1]!;
    expect(first.textContent).toContain("Online");
    expect(first.textContent).toContain("Minecraft · Pro plan");
    expect(first.querySelector("[data-toy-hover] [data-toy-card='minecraft']")).not.toBeNull();
    expect(first.querySelector("button[aria-label='Copy address']")).not.toBeNull();
    expect(first.querySelector(".selectable")?.textContent).toBe("play.example.test:25565");
    expect(first.getAttribute("style")).toContain("animation-delay: 0ms");
    expect(second.getAttribute("style")).toContain("animation-delay: 60ms");

    expect(second.textContent).toContain("Deploying…");
    expect(second.textContent).toContain("Address available once deployed");
    expect(second.querySelector("button")).toBeNull();
    expect(second.textContent?.endsWith("4 GB · 3 vCPU · 40 GB SSD")).toBe(true);
  });

  it("shows the failure text after a first failure, then the list after the next beat", async () => {
    fetchServers.mockRejectedValueOnce(new Error("HTTP 500")).mockResolvedValue([server()]);
    show();
    await flush();
    expect(screen.getByText(/Impossible de charger tes serveurs/)).toBeTruthy();
    expect(screen.queryByTestId("servers-loading")).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(REFRESH_MS);
    });
    expect(fetchServers).toHaveBeenCalledTimes(2);
    expect(screen.queryByText(/Impossible de charger/)).toBeNull();
    expect(screen.getByText("Survie entre potes")).toBeTruthy();
  });

  it("keeps the last list silently when a refresh fails, and signs out on an expired session", async () => {
    fetchServers
      .mockResolvedValueOnce([server()])
      .mockRejectedValueOnce(new Error("offline"))
      .mockRejectedValueOnce(new SessionExpired());
    const { onSignOut } = show();
    await flush();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(REFRESH_MS);
    });
    expect(screen.getByText("Survie entre potes")).toBeTruthy();
    expect(screen.queryByText(/Impossible/)).toBeNull();
    expect(onSignOut).not.toHaveBeenCalled();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(REFRESH_MS);
    });
    expect(onSignOut).toHaveBeenCalledTimes(1);
  });

  it("after it goes away: no more requests, and a late expiry still signs out", async () => {
    let reject!: (e: unknown) => void;
    fetchServers.mockReturnValueOnce(new Promise((_, r) => (reject = r)));
    const { unmount, onSignOut } = show();
    unmount();
    await act(async () => {
      reject(new SessionExpired());
      await vi.advanceTimersByTimeAsync(REFRESH_MS * 3);
    });
    expect(fetchServers).toHaveBeenCalledTimes(1);
    expect(onSignOut).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("starts afresh when created again: placeholders and a request at once", async () => {
    fetchServers.mockResolvedValueOnce([server()]).mockReturnValue(new Promise(() => {}));
    const first = show();
    await flush();
    expect(screen.getByText("Survie entre potes")).toBeTruthy();
    first.unmount();
    render(first.view);
    expect(fetchServers).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId("servers-loading")).toBeTruthy();
  });
});
