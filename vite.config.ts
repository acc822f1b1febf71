import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The service origin is one build-time setting, shared with the host build.
const serviceOrigin = process.env.ZELVO_SERVICE_ORIGIN ?? "http://localhost:3000";

export default defineConfig({
  root: "ui",
  base: "/",
  plugins: [react(), tailwindcss()],
  define: {
    __ZELVO_SERVICE_ORIGIN__: JSON.stringify(serviceOrigin),
  },
  server: { port: 1420, strictPort: true, host: "localhost" },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    target: "es2022",
    // three.js 0.170's module is about 680 kB minified and loads on demand with the
    // toys; anything past this is news.
    chunkSizeWarningLimit: 700,
  },
});
