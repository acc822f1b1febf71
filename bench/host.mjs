// Prints the host's figures side by side with WebKitGTK's MiniBrowser loading the
// same document over loopback: executable size, cold start to first paint, memory
// (PSS of the process and its web processes), and the bridge's round trip beside
// WebKitGTK's own floor (bench/bridge.mjs).
// Figures only; nothing here passes or fails. BENCH_RUNS (5), BENCH_BEFORE (an earlier
// build to measure alongside), BENCH_DROP_CACHES=1 (cold runs drop the page cache, as
// root), BENCH_PAINT_ONLY=1 (no bridge figures).
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { bridgeFigures } from "./bridge.mjs";
import { children, pssKiB } from "./common.mjs";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const release = path.join(root, "build/zelvo");
const dist = path.join(root, "dist");
const miniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
// Another build of the host (an earlier commit's build/zelvo) measured in the same runs,
// so old and new figures come from one machine state.
const before = process.env.BENCH_BEFORE;
// A cold start with the page cache dropped too (root only: writes /proc/sys/vm/drop_caches).
const dropCaches = process.env.BENCH_DROP_CACHES === "1";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const homes = [];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// A fresh profile per run. A warm start shares one cache (the GL shader cache among it)
// across runs; a cold start, a user's first start, gets an empty cache of its own.
const sharedCache = mkdtempSync(path.join(tmpdir(), "zelvo-bench-cache-"));

function desktopEnv(display, cold = false) {
  const home = mkdtempSync(path.join(tmpdir(), "zelvo-bench-"));
  for (const d of ["data", "config", "run"]) mkdirSync(path.join(home, d), { mode: 0o700 });
  return {
    home,
    env: {
      PATH: process.env.PATH, DISPLAY: display, HOME: home, NO_AT_BRIDGE: "1",
      XDG_DATA_HOME: path.join(home, "data"), XDG_CACHE_HOME: sharedCache,
      XDG_CONFIG_HOME: path.join(home, "config"), XDG_RUNTIME_DIR: path.join(home, "run"),
      ...(cold ? { XDG_CACHE_HOME: path.join(home, "cache") } : {}),
      DBUS_SESSION_BUS_ADDRESS: "unix:path=" + path.join(home, "run", "no-bus"),
    },
  };
}

const paintWatch = [path.join(root, "build/dev/bench/paint_watch"), path.join(root, "build/bench/paint_watch")].find(existsSync);
// Colours in the middle of the screen past which the page's content counts as shown: the
// loading frame (mark, name, spinner on one colour) stays well below it.
const CONTENT_COLOURS = Number(process.env.BENCH_CONTENT_COLOURS ?? 400);

// Spawn → the first picture (the loading frame) and the content, watched every 2 ms by
// paint_watch on the 960 × 620 screen that the window fills; then PSS after 3 s.
function dropPageCache() {
  execFileSync("sync");
  writeFileSync("/proc/sys/vm/drop_caches", "3\n");
}

async function measure(cmd, args, display, extraEnv = {}, cold = false) {
  const { home, env } = desktopEnv(display, cold);
  if (cold && dropCaches) dropPageCache();
  const proc = spawn(paintWatch, [String(CONTENT_COLOURS), "15000", cmd, ...args], { env: { ...env, ...extraEnv }, stdio: ["pipe", "pipe", "ignore"] });
  let out = "";
  proc.stdout.on("data", (d) => (out += String(d)));
  await new Promise((resolve) => {
    const check = setInterval(() => out.includes("\n") && (clearInterval(check), resolve()), 5);
  });
  const [first, content] = out.trim().split(" ").map(Number).map((v) => (v < 0 ? NaN : v));
  await sleep(3000);
  const program = children(proc.pid)[0];
  const pss = pssKiB(program);
  const tree = [program, ...children(program)];
  proc.stdin.end();
  await new Promise((r) => proc.once("exit", r));
  // The web processes follow their parent a moment later; wait before the next run.
  for (let i = 0; i < 100 && tree.some((p) => existsSync(`/proc/${p}`)); i++) await sleep(50);
  homes.push(home);
  return { painted: first, content, pss };
}

async function main() {
  for (const f of [release, dist]) if (!existsSync(f)) throw new Error(`${f} is missing: run make build and make dev`);
  if (!paintWatch) throw new Error("paint_watch is missing: run make dev");
  let n = 150;
  while (existsSync(`/tmp/.X11-unix/X${n}`)) n++;
  const display = `:${n}`;
  // The screen is the window's size: the host's window fills it, and MiniBrowser, full
  // screen, shows its page on all of it without its toolbar, so both pages are 960 × 620.
  const xvfb = spawn("Xvfb", [display, "-screen", "0", "960x620x24", "-nolisten", "tcp", "-noreset"], { stdio: "ignore" });
  while (!existsSync(`/tmp/.X11-unix/X${n}`)) await sleep(20);

  // WebKitGTK's floor: MiniBrowser painting a page with nothing but a line of text.
  const FLOOR = '<!doctype html><body style="margin:0;height:100vh;display:grid;place-items:center;font:48px sans-serif;background:#08080b;color:#f4f4f8">zelvo</body>';
  const server = createServer((req, res) => {
    if (req.url === "/floor.html") {
      res.writeHead(200, { "content-type": "text/html" });
      return res.end(FLOOR);
    }
    let file = path.join(dist, new URL(req.url, "http://x").pathname);
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = path.join(dist, "index.html");
    const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };
    res.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const url = `http://127.0.0.1:${server.address().port}/index.html`;

  const stripped = path.join(tmpdir(), `zelvo-stripped-${process.pid}`);
  execFileSync("strip", ["-o", stripped, release]);
  const size = statSync(stripped).size;
  rmSync(stripped);
  const distSize = readdirSync(path.join(dist, "assets")).reduce((s, f) => s + statSync(path.join(dist, "assets", f)).size, statSync(path.join(dist, "index.html")).size);

  // Both in one compositing mode: the host's own choice, which on a software rasteriser is
  // none (BENCH_COMPOSITING=on puts both in accelerated compositing). MiniBrowser is told
  // by WebKitGTK's own switch.
  const composited = process.env.BENCH_COMPOSITING === "on";
  const hostEnv = { ZELVO_ACCELERATION: composited ? "always" : "never" };
  const miniEnv = composited ? {} : { WEBKIT_DISABLE_COMPOSITING_MODE: "1" };
  const mini = [miniBrowser, ["--full-screen", url], display, miniEnv];
  // Warm the shared cache once for each program; these runs are not counted.
  await measure(release, [], display, hostEnv);
  await measure(...mini);
  const floorRun = [miniBrowser, ["--full-screen", url.replace("/index.html", "/floor.html")], display, miniEnv];
  if (before) await measure(before, [], display, hostEnv);
  const cold = [], warm = [], miniWarm = [], floor = [], floorCold = [], beforeCold = [], beforeWarm = [];
  for (let i = 0; i < RUNS; i++) {
    cold.push(await measure(release, [], display, hostEnv, true));
    warm.push(await measure(release, [], display, hostEnv));
    if (before) {
      beforeCold.push(await measure(before, [], display, hostEnv, true));
      beforeWarm.push(await measure(before, [], display, hostEnv));
    }
    miniWarm.push(await measure(...mini));
    floor.push(await measure(...floorRun));
    // With the page cache dropped, the floor's own cold start is the fair comparison.
    if (dropCaches) floorCold.push(await measure(...floorRun, true));
  }
  const paint = (rs) => median(rs.map((r) => r.painted));
  const shown = (rs) => median(rs.map((r) => r.content));
  const hc = paint(cold), hw = paint(warm), mw = paint(miniWarm);
  const cc = shown(cold), cw = shown(warm), cm = shown(miniWarm);
  const fl = paint(floor);
  const hm = median(warm.map((r) => r.pss.total)), mm = median(miniWarm.map((r) => r.pss.total));
  const ha = median(warm.map((r) => r.pss.anon)), ma = median(miniWarm.map((r) => r.pss.anon));
  const mib = (k) => (k / 1024).toFixed(1);
  const split = (rs) => {
    const mid = [...rs].sort((a, b) => a.pss.total - b.pss.total)[Math.floor(rs.length / 2)].pss.parts;
    return Object.entries(mid).map(([k, v]) => `${k} ${mib(v)}`).join(", ");
  };

  console.log(`bench: stripped executable with every asset inside: ${(size / 1024).toFixed(0)} KiB (the UI document alone: ${(distSize / 1024).toFixed(0)} KiB uncompressed)`);
  const mode = (composited ? "both with accelerated compositing" : "both without compositing") + (dropCaches ? ", empty cache runs also with the page cache dropped" : "");
  console.log(`bench: start to first picture (loading frame) and to content, median of ${RUNS}, 960 × 620, ${mode}, screen watched every 2 ms:`);
  console.log(`bench:   host with an empty cache ${hc.toFixed(0)} / ${cc.toFixed(0)} ms, host warm ${hw.toFixed(0)} / ${cw.toFixed(0)} ms, MiniBrowser warm ${mw.toFixed(0)} / ${cm.toFixed(0)} ms`);
  console.log(`bench:   WebKitGTK's floor (MiniBrowser, a page of one word) ${fl.toFixed(0)} ms; host / floor: first picture warm ${(hw / fl).toFixed(2)}, empty cache ${(hc / fl).toFixed(2)}; content warm ${(cw / fl).toFixed(2)}, empty cache ${(cc / fl).toFixed(2)}`);
  if (dropCaches) {
    const fc = paint(floorCold);
    console.log(`bench:   the floor with the page cache dropped ${fc.toFixed(0)} ms; host empty cache / that floor: first picture ${(hc / fc).toFixed(2)}, content ${(cc / fc).toFixed(2)}` + (before ? `; before: ${(paint(beforeCold) / fc).toFixed(2)}, ${(shown(beforeCold) / fc).toFixed(2)}` : ""));
  }
  if (before) {
    const [bc, bw] = [beforeCold, beforeWarm];
    console.log(`bench:   before (${before}): empty cache ${paint(bc).toFixed(0)} / ${shown(bc).toFixed(0)} ms, warm ${paint(bw).toFixed(0)} / ${shown(bw).toFixed(0)} ms; before / floor: first picture warm ${(paint(bw) / fl).toFixed(2)}, empty cache ${(paint(bc) / fl).toFixed(2)}; content warm ${(shown(bw) / fl).toFixed(2)}, empty cache ${(shown(bc) / fl).toFixed(2)}`);
  }
  console.log(`bench: ratios host warm / MiniBrowser warm: first picture ${(hw / mw).toFixed(2)}, content ${(cw / cm).toFixed(2)}; host empty cache / warm: ${(hc / hw).toFixed(2)}, ${(cc / cw).toFixed(2)}`);
  console.log(`bench: memory (PSS, process and web processes) after 3 s: host ${mib(hm)} MiB, MiniBrowser ${mib(mm)} MiB, ratio ${(hm / mm).toFixed(2)}`);
  console.log(`bench: anonymous memory (process and web processes, no library pages) after 3 s: host ${mib(ha)} MiB, MiniBrowser ${mib(ma)} MiB, ratio ${(ha / ma).toFixed(2)}`);
  console.log(`bench: memory by process (MiB): host: ${split(warm)}; MiniBrowser: ${split(miniWarm)}`);

  if (process.env.BENCH_PAINT_ONLY !== "1") await bridgeFigures();
  server.close();
  xvfb.kill();
  await sleep(500);
  for (const h of [...homes, sharedCache]) rmSync(h, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

main().catch((e) => {
  console.error("bench:", e.message);
  process.exit(1);
});
