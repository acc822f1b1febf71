import { defineConfig } from "vitest/config";

// Window moves and the facility commands against the real host: Xvfb, openbox, xdotool.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/windowops/**/*.test.ts"],
    testTimeout: 90_000,
    hookTimeout: 60_000,
  },
});
