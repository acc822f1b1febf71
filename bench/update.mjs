// Prints the time from `updater:download_and_install` (called through the bridge of a
// per-user install of build/dev/zelvo, 0.2.3) to the first paint of the new version
// (build/dev/zelvo-next, 0.3.0, published on the development service), and the size
// of the per-user install on disk. Figures only; nothing here passes or fails.
// The development build updates only from http://localhost:3000, so port 3000 must be free.
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:net";
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { colours, sleep, userEnv, webDriverSession } from "./common.mjs";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const host = path.join(root, "build/dev/zelvo");
const next = path.join(root, "build/dev/zelvo-next");
const devservice = path.join(root, "build/dev/devservice/zelvo-devservice");
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function portBusy(port) {
  return new Promise((resolve) => {
    const s = createServer();
    s.once("error", () => resolve(true));
    s.listen(port, "127.0.0.1", () => s.close(() => resolve(false)));
  });
}

// Processes of this run (its HOME) whose executable is `file`.
function programs(file, home, without) {
  const out = [];
  for (const p of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      if (readlinkSync(`/proc/${p}/exe`) !== file) continue;
      if (!readFileSync(`/proc/${p}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) continue;
      if (without && readFileSync(`/proc/${p}/cmdline`, "utf8").split("\0").includes(without)) continue;
      out.push(Number(p));
    } catch {}
  }
  return out;
}

function windowOf(env, pid) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Zelvo$"], { env, stdio: ["ignore", "pipe", "ignore"] }).toString().trim().split("\n")[0];
  } catch {
    return "";
  }
}

const kB = (dir) => Number(execFileSync("du", ["-sk", dir]).toString().split("\t")[0]);
const apparentKB = (dir) => Number(execFileSync("du", ["-sk", "--apparent-size", dir]).toString().split("\t")[0]);

async function once(display) {
  const home = mkdtempSync(path.join(tmpdir(), "zelvo-bench-update-"));
  const env = userEnv(home, display);
  // Development builds keep their own identifier, apart from a release's folders.
  const data = path.join(home, "data", "gg.zelvo.desktop.dev");
  const bin = path.join(home, ".local", "bin", "zelvo-dev");
  const procs = [];
  try {
    execFileSync(host, ["--install"], { env, stdio: "ignore" });
    const size = { disk: kB(path.join(data, "versions")), apparent: apparentKB(path.join(data, "versions")) };
    for (const extra of [path.join(home, "data", "applications"), path.join(home, "data", "icons"), path.join(home, "data", "metainfo")])
      if (existsSync(extra)) (size.disk += kB(extra)), (size.apparent += apparentKB(extra));

    const service = spawn(devservice, ["--port", "3000", "--quiet"], { stdio: ["ignore", "pipe", "ignore"] });
    procs.push(service);
    await new Promise((r) => service.stdout.once("data", r));
    const published = await fetch("http://127.0.0.1:3000/_control/publish", {
      method: "POST",
      body: JSON.stringify({ file: next, version: "0.3.0", target: "linux", arch: "x86_64", bundle_type: "local" }),
    });
    if (published.status !== 200) throw new Error(`publish: ${await published.text()}`);

    const wd = await webDriverSession(env, bin);
    procs.push(wd);
    const exec = (script) =>
      wd.exec(`const done = arguments[0]; (async () => { ${script} })().then(done, (e) => done({ thrown: String(e) }));`, "async");
    const update = await exec(`return await window.__ZELVO__.invoke("updater:check");`);
    if (!update || update.version !== "0.3.0") throw new Error(`check: ${JSON.stringify(update)}`);

    const installed = path.join(data, "versions", "0.3.0", "zelvo");
    const t0 = performance.now();
    await exec(`window.__ZELVO__.invoke("updater:download_and_install", { rid: ${update.rid}, onEvent: window.__ZELVO__.channel(() => {}) }); return true;`);
    let painted = NaN;
    for (let i = 0; i < 6000 && Number.isNaN(painted); i++) {
      const [pid] = programs(installed, home, "--install");
      const id = pid && windowOf(env, pid);
      if (id && colours(env, id) > 8) painted = performance.now() - t0;
      else await sleep(5);
    }
    for (const pid of programs(installed, home)) process.kill(pid, "SIGTERM");
    return { painted, size };
  } finally {
    for (const p of procs) p.kill("SIGTERM");
    await sleep(300);
    try {
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch {
      // web processes still writing their caches; left for the system's cleaning
    }
  }
}

async function main() {
  for (const f of [host, next, devservice]) if (!existsSync(f)) throw new Error(`${f} is missing: run make dev`);
  if (await portBusy(3000)) {
    console.log("bench: update: skipped, port 3000 is in use (the development build updates only from localhost:3000)");
    return;
  }
  let n = 170;
  while (existsSync(`/tmp/.X11-unix/X${n}`)) n++;
  const display = `:${n}`;
  const xvfb = spawn("Xvfb", [display, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"], { stdio: "ignore" });
  try {
    while (!existsSync(`/tmp/.X11-unix/X${n}`)) await sleep(20);
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await once(display));
    const ms = median(runs.map((r) => r.painted));
    const { disk, apparent } = runs[0].size;
    console.log(`bench: update, median of ${RUNS}: download_and_install to the new version's first paint ${ms.toFixed(0)} ms (runs: ${runs.map((r) => r.painted.toFixed(0)).join(", ")} ms)`);
    console.log(`bench: per-user install on disk, development build: ${(disk / 1024).toFixed(1)} MiB (${(apparent / 1024).toFixed(1)} MiB of file data)`);
    const release = path.join(root, "build/zelvo");
    if (existsSync(release)) {
      const home = mkdtempSync(path.join(tmpdir(), "zelvo-bench-size-"));
      try {
        execFileSync(release, ["--install"], { env: { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, "data") }, stdio: "ignore" });
        const dir = path.join(home, "data");
        console.log(`bench: per-user install on disk, release build: ${(kB(dir) / 1024).toFixed(1)} MiB (${(apparentKB(dir) / 1024).toFixed(1)} MiB of file data)`);
      } finally {
        rmSync(home, { recursive: true, force: true });
      }
    }
  } finally {
    xvfb.kill("SIGTERM");
  }
}

main().catch((e) => {
  console.error(`bench: update failed: ${e.message}`);
  process.exitCode = 1;
});
