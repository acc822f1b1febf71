import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Unit tests of the UI document and of the host's start-up scripts, in jsdom.
export default defineConfig({
  plugins: [react()],
  define: { __ZELVO_SERVICE_ORIGIN__: JSON.stringify("http://localhost:3000") },
  test: {
    environment: "jsdom",
    include: ["ui/**/*.test.{ts,tsx}", "src/scripts/**/*.test.ts", "tests/ui/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/ui/setup.ts"],
    restoreMocks: true,
    // No test waits on the wall clock (timers are faked); the time goes into jsdom's role
    // queries and first renders, which are CPU-bound. Beside the rest of the suite on a
    // loaded machine one test can take several seconds, so the default 5 s is too tight,
    // and half the cores for jsdom workers leave room for the suites running beside it.
    testTimeout: 30_000,
    maxWorkers: "50%",
  },
});
