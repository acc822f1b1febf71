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
  },
});
