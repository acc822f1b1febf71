import { defineConfig } from "vitest/config";

// The bridge script's WebView2 form in Chromium, wired to the host's real dispatcher.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/webmessage/**/*.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
