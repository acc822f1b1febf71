import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { restoreService } from "./fakeService";

afterEach(() => {
  cleanup();
  restoreService();
  localStorage.clear();
});

// jsdom lays nothing out, so no size ever changes; the components still observe.
if (typeof globalThis.ResizeObserver === "undefined") {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}
