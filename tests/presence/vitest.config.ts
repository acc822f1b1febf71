import { defineConfig } from "vitest/config";

// Window presence against the real host: Xvfb, openbox, xdotool.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/presence/**/*.test.ts"],
    testTimeout: 90_000,
    hookTimeout: 60_000,
    maxWorkers: 4,
  },
});
