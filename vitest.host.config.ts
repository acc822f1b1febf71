import { defineConfig } from "vitest/config";

// The real host under a private X server.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/host/**/*.test.ts"],
    testTimeout: 180_000,
    // a suite may wait for the development service's fixed port while another holds it
    hookTimeout: 300_000,
    maxWorkers: "50%",
  },
});
