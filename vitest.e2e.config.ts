import { defineConfig } from "vitest/config";

// Browser suites: Debian's Chromium driven by playwright-core against the built UI document.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/e2e/**/*.test.ts"],
    testTimeout: 180_000,
    hookTimeout: 60_000,
    maxWorkers: "50%",
  },
});
