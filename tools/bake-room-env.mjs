#!/usr/bin/env node
// Writes ui/toys/room-env.bin: the toy stage's room environment, pre-filtered by three.js's
// own PMREMGenerator.fromScene(new RoomEnvironment(), 0.04) in Chromium, cut to the part
// the toys' materials ever sample. Their roughness (0.35 and more) reads only the
// generator's 16-pixel levels, which lie in the bottom 64 rows and first 336 columns of
// its 768 × 1024 target; a 336 × 64 texture of exactly those texels gives the shader the
// same coordinates. Stored as RGB half floats, row by row from the bottom, little-endian.
// Rerun after a three.js upgrade: node tools/bake-room-env.mjs
import { createServer } from "node:http";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const three = path.join(root, "node_modules/three");
const out = path.join(root, "ui/toys/room-env.bin");
const WIDTH = 336;
const HEIGHT = 64;

const page = `<!doctype html>
<script type="importmap">{"imports":{"three":"/build/three.module.js"}}</script>
<script type="module">
import * as T from "three";
import { RoomEnvironment } from "/examples/jsm/environments/RoomEnvironment.js";
const renderer = new T.WebGLRenderer();
const generator = new T.PMREMGenerator(renderer);
const target = generator.fromScene(new RoomEnvironment(), 0.04);
const texels = new Uint16Array(${WIDTH} * ${HEIGHT} * 4);
renderer.readRenderTargetPixels(target, 0, target.height - ${HEIGHT}, ${WIDTH}, ${HEIGHT}, texels);
window.__baked = { size: [target.width, target.height], texels: Array.from(texels) };
</script>`;

const server = createServer((req, res) => {
  if (req.url === "/") {
    res.setHeader("content-type", "text/html");
    return res.end(page);
  }
  try {
    const file = path.join(three, path.normalize(decodeURIComponent(req.url)));
    if (!file.startsWith(three + path.sep)) throw new Error("outside");
    res.setHeader("content-type", "text/javascript");
    res.end(readFileSync(file));
  } catch {
    res.statusCode = 404;
    res.end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const browser = await chromium.launch({
  executablePath:
    process.env.CHROMIUM ?? execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"]).toString().trim(),
  args: ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--disable-background-networking", "--no-first-run"],
});
try {
  const tab = await browser.newPage();
  await tab.goto(`http://127.0.0.1:${server.address().port}/`);
  await tab.waitForFunction(() => window.__baked, null, { timeout: 60_000 });
  const { size, texels } = await tab.evaluate(() => window.__baked);
  if (size[0] !== 768 || size[1] !== 1024) throw new Error(`unexpected generator target ${size.join(" × ")}`);
  const rgb = new Uint16Array(WIDTH * HEIGHT * 3);
  for (let i = 0; i < WIDTH * HEIGHT; i++) for (let c = 0; c < 3; c++) rgb[i * 3 + c] = texels[i * 4 + c];
  writeFileSync(out, Buffer.from(rgb.buffer));
  console.log(`wrote ${path.relative(root, out)} (${rgb.byteLength} bytes)`);
} finally {
  await browser.close();
  server.close();
}
