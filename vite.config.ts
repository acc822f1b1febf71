import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The service origin is one build-time setting, shared with the host build.
const serviceOrigin = process.env.ZELVO_SERVICE_ORIGIN ?? "http://localhost:3000";

// The theme's style sheet must not hold up the loading frame's first paint: the built page
// names it for print only, and the main script applies it and mounts the application once
// it has arrived (ui/main.tsx).
const themeAfterFirstPaint: Plugin = {
  name: "zelvo-theme-after-first-paint",
  apply: "build",
  transformIndexHtml: {
    order: "post",
    handler(html) {
      const out = html.replace(
        /<link rel="stylesheet"([^>]*) href="(\/assets\/[^"]+\.css)"([^>]*)>/,
        '<link rel="stylesheet"$1 href="$2"$3 media="print" data-theme>',
      );
      if (out === html) throw new Error("the theme's style sheet link was not found in index.html");
      return out;
    },
  },
};

export default defineConfig({
  root: "ui",
  base: "/",
  plugins: [react(), tailwindcss(), themeAfterFirstPaint],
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
    // three.js 0.170, cut down to what the toys use, is about 510 kB minified and loads
    // on demand with them; anything past this is news.
    chunkSizeWarningLimit: 560,
    rollupOptions: {
      output: {
        // The stage's named three.js imports travel in three.js's own chunk, so three.js
        // stays one file.
        manualChunks: (id) =>
          id.includes("/node_modules/three/build/") || id.endsWith("/ui/toys/three.ts") ? "three.module" : undefined,
      },
    },
  },
});
