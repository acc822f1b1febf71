import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { CopyButton } from "./CopyButton";
import { LangProvider } from "./lang";

let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.setItem("zelvo.lang", "en");
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});
afterEach(() => {
  vi.useRealTimers();
});

function mount() {
  return render(
    <LangProvider>
      <CopyButton value="mc.example.net:25565" />
    </LangProvider>,
  );
}

const button = () => screen.getByRole("button");

async function press() {
  await act(async () => {
    fireEvent.click(button());
  });
}

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
}

describe("CopyButton", () => {
  test("copies the value and shows the tick for 1400 ms", async () => {
    mount();
    expect(button().getAttribute("aria-label")).toBe("Copy address");
    await press();
    expect(writeText).toHaveBeenCalledWith("mc.example.net:25565");
    expect(button().getAttribute("aria-label")).toBe("Copied");
    await advance(1399);
    expect(button().getAttribute("aria-label")).toBe("Copied");
    await advance(1);
    expect(button().getAttribute("aria-label")).toBe("Copy address");
  });

  test("a second press while copied copies again but does not restart the timer", async () => {
    mount();
    await press();
    await advance(1000);
    await press();
    expect(writeText).toHaveBeenCalledTimes(2);
    await advance(400);
    expect(button().getAttribute("aria-label")).toBe("Copy address");
  });

  test("a failed clipboard write stays idle", async () => {
    writeText.mockImplementation(() => Promise.reject(new Error("denied")));
    mount();
    const base = vi.getTimerCount();
    await press();
    expect(button().getAttribute("aria-label")).toBe("Copy address");
    expect(vi.getTimerCount()).toBe(base);
  });

  test("removing the button cancels its timer", async () => {
    const view = mount();
    const base = vi.getTimerCount();
    await press();
    expect(vi.getTimerCount()).toBe(base + 1);
    view.unmount();
    expect(vi.getTimerCount()).toBe(base);
  });

  test("a write that settles after removal starts nothing", async () => {
    let resolve!: () => void;
    writeText.mockImplementation(() => new Promise<void>((r) => (resolve = r)));
    const view = mount();
    const base = vi.getTimerCount();
    fireEvent.click(button());
    view.unmount();
    await act(async () => resolve());
    expect(vi.getTimerCount()).toBe(base);
  });
});
