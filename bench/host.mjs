// Prints the host's figures side by side with WebKitGTK's MiniBrowser loading the
// same document over loopback: executable size, cold start to first paint, memory
// (PSS of the process and its web processes), and the bridge's round trip beside
// WebKitGTK's own floor (bench/bridge.mjs).
// Figures only; nothing here passes or fails.
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { bridgeFigures } from "./bridge.mjs";
import { children, colours, pssKiB } from "./common.mjs";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const release = path.join(root, "build/zelvo");
const dist = path.join(root, "dist");
const miniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const RUNS = Number(process.env.BENCH_RUNS ?? 5);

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

function findWindow(env, name) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", name], { env, stdio: ["ignore", "pipe", "ignore"] }).toString().trim().split("\n")[0];
  } catch {
    return "";
  }
}

// Spawn → first frame that shows more than a plain background, then PSS after 3 s.
async function measure(cmd, args, display, windowName, cold = false) {
  const { home, env } = desktopEnv(display, cold);
  const t0 = performance.now();
  const proc = spawn(cmd, args, { env, stdio: "ignore" });
  let painted = NaN;
  for (let i = 0; i < 600; i++) {
    const id = findWindow(env, windowName);
    if (id && colours(env, id) > 8) {
      painted = performance.now() - t0;
      break;
    }
    await sleep(5);
  }
  await sleep(3000);
  const pss = pssKiB(proc.pid);
  const tree = children(proc.pid);
  proc.kill("SIGTERM");
  await new Promise((r) => proc.once("exit", r));
  // The web processes follow their parent a moment later; wait before the next run.
  for (let i = 0; i < 100 && tree.some((p) => existsSync(`/proc/${p}`)); i++) await sleep(50);
  homes.push(home);
  return { painted, pss };
}

async function main() {
  for (const f of [release, dist]) if (!existsSync(f)) throw new Error(`${f} is missing: run make build and make dev`);
  let n = 150;
  while (existsSync(`/tmp/.X11-unix/X${n}`)) n++;
  const display = `:${n}`;
  const xvfb = spawn("Xvfb", [display, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"], { stdio: "ignore" });
  while (!existsSync(`/tmp/.X11-unix/X${n}`)) await sleep(20);

  const server = createServer((req, res) => {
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

  // Warm the shared cache once for each program; these runs are not counted.
  const mini = [miniBrowser, ["--geometry=960x620", url], display, "MiniBrowser|Zelvo"];
  await measure(release, [], display, "^Zelvo$");
  await measure(...mini);
  const cold = [], warm = [], miniWarm = [];
  for (let i = 0; i < RUNS; i++) {
    cold.push(await measure(release, [], display, "^Zelvo$", true));
    warm.push(await measure(release, [], display, "^Zelvo$"));
    miniWarm.push(await measure(...mini));
  }
  const paint = (rs) => median(rs.map((r) => r.painted));
  const hc = paint(cold), hw = paint(warm), mw = paint(miniWarm);
  const hm = median(warm.map((r) => r.pss.total)), mm = median(miniWarm.map((r) => r.pss.total));
  const ha = median(warm.map((r) => r.pss.anon)), ma = median(miniWarm.map((r) => r.pss.anon));
  const mib = (k) => (k / 1024).toFixed(1);
  const split = (rs) => {
    const mid = [...rs].sort((a, b) => a.pss.total - b.pss.total)[Math.floor(rs.length / 2)].pss.parts;
    return Object.entries(mid).map(([k, v]) => `${k} ${mib(v)}`).join(", ");
  };

  console.log(`bench: stripped executable with every asset inside: ${(size / 1024).toFixed(0)} KiB (the UI document alone: ${(distSize / 1024).toFixed(0)} KiB uncompressed)`);
  console.log(`bench: first paint, median of ${RUNS}: host with an empty cache ${hc.toFixed(0)} ms, host warm ${hw.toFixed(0)} ms, MiniBrowser warm ${mw.toFixed(0)} ms`);
  console.log(`bench: first paint ratios: host empty cache / host warm ${(hc / hw).toFixed(2)}, host warm / MiniBrowser warm ${(hw / mw).toFixed(2)}`);
  console.log(`bench: memory (PSS, process and web processes) after 3 s: host ${mib(hm)} MiB, MiniBrowser ${mib(mm)} MiB, ratio ${(hm / mm).toFixed(2)}`);
  console.log(`bench: anonymous memory (process and web processes, no library pages) after 3 s: host ${mib(ha)} MiB, MiniBrowser ${mib(ma)} MiB, ratio ${(ha / ma).toFixed(2)}`);
  console.log(`bench: memory by process (MiB): host: ${split(warm)}; MiniBrowser: ${split(miniWarm)}`);

  await bridgeFigures(display, RUNS);
  server.close();
  xvfb.kill();
  await sleep(500);
  for (const h of [...homes, sharedCache]) rmSync(h, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

main().catch((e) => {
  console.error("bench:", e.message);
  process.exit(1);
});
