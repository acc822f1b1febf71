import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { GameShowcase } from "./GameShowcase";
import { backdropWord, showcaseStart } from "./showcase";

const GAMES = [
  { slug: "minecraft", name: "Minecraft" },
  { slug: "cs2", name: "Counter-Strike 2" },
  { slug: "rust", name: "Rust" },
  { slug: "valheim", name: "Valheim" },
  { slug: "palworld", name: "Palworld" },
];

const selected = () => screen.getByRole("tab", { selected: true }).textContent;
const bar = () => document.querySelector("[data-progress]") as HTMLElement | null;
const card = () => document.querySelector("[data-toy-drag]")!;
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

function reducedMotion(on: boolean) {
  vi.stubGlobal("matchMedia", (q: string) => ({ matches: on && q === "(prefers-reduced-motion: reduce)" }));
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("auto-advance", () => {
  test("moves on every 3800 ms in list order and wraps; each step brings a new full-length bar", () => {
    render(<GameShowcase label="Jeux" items={GAMES} />);
    const seen = [selected()];
    let lastBar = bar();
    expect(lastBar?.style.animation).toBe("zelvo-showcase-progress 3800ms linear both");
    for (let n = 0; n < 5; n++) {
      wait(3799);
      expect(selected()).toBe(seen[seen.length - 1]);
      wait(1);
      seen.push(selected());
      expect(bar()).not.toBe(lastBar);
      lastBar = bar();
    }
    expect(seen).toEqual(["Minecraft", "Counter-Strike 2", "Rust", "Valheim", "Palworld", "Minecraft"]);
  });

  test("the pointer over the card holds it with no bar; leaving gives a full interval again", () => {
    render(<GameShowcase label="Jeux" items={GAMES} />);
    wait(3000);
    fireEvent.pointerEnter(card());
    expect(bar()).toBeNull();
    wait(10_000);
    expect(selected()).toBe("Minecraft");
    fireEvent.pointerLeave(card());
    expect(bar()).not.toBeNull();
    wait(3799);
    expect(selected()).toBe("Minecraft");
    wait(1);
    expect(selected()).toBe("Counter-Strike 2");
  });

  test("a tab press shows that game at once for a full interval; the current tab changes nothing", () => {
    render(<GameShowcase label="Jeux" items={GAMES} />);
    wait(3800 + 1000);
    fireEvent.click(screen.getByRole("tab", { name: /Rust/ }));
    expect(selected()).toBe("Rust");
    wait(3799);
    expect(selected()).toBe("Rust");
    wait(1);
    expect(selected()).toBe("Valheim");

    wait(2000);
    const running = bar();
    fireEvent.click(screen.getByRole("tab", { name: /Valheim/ }));
    expect(bar()).toBe(running);
    wait(1800);
    expect(selected()).toBe("Palworld");
  });

  test("a single item has no timer and no bar", () => {
    render(<GameShowcase label="Jeux" items={GAMES.slice(0, 1)} />);
    expect(bar()).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  test("reduced motion stays on the first game with no bar until a tab is pressed", () => {
    reducedMotion(true);
    render(<GameShowcase label="Jeux" items={GAMES} />);
    wait(20_000);
    expect(selected()).toBe("Minecraft");
    expect(bar()).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: /Palworld/ }));
    wait(20_000);
    expect(selected()).toBe("Palworld");
    expect(bar()).toBeNull();
  });

  test("unmounting cancels the timer", () => {
    const view = render(<GameShowcase label="Jeux" items={GAMES} interval={1000} />);
    expect(bar()?.style.animation).toContain("1000ms");
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

test("one turning card anchor per game, only the current one displayed, and backdrop words", () => {
  render(<GameShowcase label="Jeux" items={GAMES} />);
  const anchors = [...document.querySelectorAll("[data-toy-card]")];
  expect(anchors.map((a) => a.getAttribute("data-toy-card"))).toEqual(GAMES.map((g) => g.slug));
  expect(anchors.every((a) => a.hasAttribute("data-toy-turn"))).toBe(true);
  expect(anchors.map((a) => a.classList.contains("hidden"))).toEqual([false, true, true, true, true]);
  expect(screen.getByRole("tablist").getAttribute("aria-label")).toBe("Jeux");
  const live = document.querySelector("[aria-live=polite]")!;
  expect([...live.children].map((w) => [w.textContent, w.getAttribute("aria-hidden")])).toEqual([
    ["Minecraft", null],
    ["Counter-Strike", "true"],
    ["Rust", "true"],
    ["Valheim", "true"],
    ["Palworld", "true"],
  ]);
  expect(backdropWord("Counter-Strike 2")).toBe("Counter-Strike");
});

describe("the game in the address", () => {
  test.each([
    ["?show=rust", 2],
    ["?tab=x&show=palworld", 4],
    ["?show=nowhere", 0],
    ["", 0],
  ])("%s starts at game %i", (search, index) => {
    expect(
      showcaseStart(
        search,
        GAMES.map((g) => g.slug),
      ),
    ).toBe(index);
  });

  test("a reload starts at the game the address names, and the address follows each step", () => {
    window.history.replaceState(null, "", "/?show=rust");
    const view = render(<GameShowcase label="Jeux" items={GAMES} />);
    expect(selected()).toBe("Rust");
    wait(3800);
    expect(window.location.search).toBe("?show=valheim");
    view.unmount();
    expect(window.location.search).toBe("");
  });
});
