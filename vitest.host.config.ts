import { defineConfig } from "vitest/config";

// The real host under a private X server.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/host/**/*.test.ts"],
    testTimeout: 180_000,
    hookTimeout: 60_000,
    maxWorkers: "50%",
  },
});
