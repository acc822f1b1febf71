import { defineConfig } from "vitest/config";

// Updates and restarts of the real host under a private X server.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/updater/**/*.test.ts"],
    testTimeout: 240_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
