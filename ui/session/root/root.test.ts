import { describe, expect, it, vi } from "vitest";
import { initialTab, installToggleKey } from "./root";

describe("F3 in the page", () => {
  it.each([
    ["F3", {}, 1, true],
    ["F3 with Shift", { shiftKey: true }, 1, true],
    ["F3 with Ctrl and Alt", { ctrlKey: true, altKey: true }, 1, true],
    ["a held F3's repeat", { repeat: true }, 0, true],
  ])("%s", (_name, init, toggles, prevented) => {
    const toggle = vi.fn();
    const remove = installToggleKey(window, toggle);
    const e = new KeyboardEvent("keydown", { key: "F3", cancelable: true, ...init });
    window.dispatchEvent(e);
    remove();
    expect(toggle).toHaveBeenCalledTimes(toggles);
    expect(e.defaultPrevented).toBe(prevented);
  });

  it("other keys pass untouched, and nothing is heard once removed", () => {
    const toggle = vi.fn();
    const remove = installToggleKey(window, toggle);
    const f4 = new KeyboardEvent("keydown", { key: "F4", cancelable: true });
    window.dispatchEvent(f4);
    remove();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "F3", cancelable: true }));
    expect(toggle).not.toHaveBeenCalled();
    expect(f4.defaultPrevented).toBe(false);
  });
});

describe("initial tab", () => {
  it.each([
    ["", "servers"],
    ["?tab=", "servers"],
    ["?tab=offers", "offers"],
    ["?mock=empty&tab=nowhere", "nowhere"],
  ])("%o gives %o", (search, tab) => {
    expect(initialTab(search)).toBe(tab);
  });
});
