#!/usr/bin/env node
// The toy stage in the real host, as a player with a game beside it meets it: the sign-in
// screen's game showcase under a window manager (openbox) on Xvfb. Printed, per mode of
// the web view (the one the host picks on this machine, and accelerated compositing):
// - start: the longest main-thread task after the sign-in screen shows (its heading is in
//   the page), how many were over 50 ms, and the time from navigation to the toys' first
//   frame, with an empty GL shader cache (a first start) and again with the cache that
//   start left (warm); medians of BENCH_RUNS such pairs (default 3);
// - shown and focused: CPU of the host and its web processes (100 % = one core), frames/s
//   and script time per frame;
// - covered by a focused full-screen window (the game), then shown again;
// - hidden (minimised): CPU, and anonymous memory of each process before hiding and after
//   a minute hidden; then shown again: the time to the next frame and the longest task, or,
//   when the page rested meanwhile (its web process ended after the minute), the time from
//   show to the live page and the longest the woken page took to answer the host, both
//   from the host's lines on standard error (the driver's session ends with the process).
// Then the same phases signed in, on the dashboard's Plans tab with its toy cards: the host
// against the development service (build/dev/devservice, `make dev`; ZELVO_DEVSERVICE to
// pick another) on port 3000, so run it in a network namespace of its own, with a throwaway
// keyring on a private session bus. One run per mode.
// Figures only; nothing here passes or fails. The machine's load is printed beside them.
// Usage: node bench/host-toys.mjs [host executable] [seconds per phase]
// BENCH_MODES=own|always|own,always (default both), BENCH_ENV='{"NAME":"value"}' for the
// host's environment (to compare settings), BENCH_HIDDEN_S (default 65),
// BENCH_SCREENS=signin|plans|signin,plans (default both), BENCH_PLANS_SETTLE_S (seconds
// the Plans tab's toys get to load and pop in before measuring, default 8),
// BENCH_PLANS_SHOT=file.png (a screenshot of the Plans tab as measured), BENCH_PERF=prefix (perf
// profiles of the focused and covered phases). Each phase prints its CPU by thread.
import { spawn, execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { children, cpuSeconds, sleep, startXvfb, until, userEnv, webDriverSession } from "./common.mjs";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const host = path.resolve(process.argv[2] ?? path.join(root, "build/dev/zelvo"));
const PHASE_S = Number(process.argv[3] ?? 10);
const HIDDEN_S = Number(process.env.BENCH_HIDDEN_S ?? 65);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const MODES = (process.env.BENCH_MODES ?? "own,always").split(",").map((m) => (m === "own" ? null : m));
const EXTRA_ENV = JSON.parse(process.env.BENCH_ENV ?? "{}");
const SCREENS = (process.env.BENCH_SCREENS ?? "signin,plans").split(",");

// Installed as soon as the session is up, before the stage has started (checked): main-
// thread stalls seen by a 10 ms timer, the toys' first frame, and every frame's script time.
const PROBE = `
  const w = window;
  w.__toysAtProbe = document.documentElement.getAttribute("data-toys");
  // the sign-in screen has appeared once its heading is in the page
  w.__shownAt = document.querySelector("h1") ? -1 : null;
  if (w.__shownAt === null)
    new MutationObserver((_, o) => {
      if (document.querySelector("h1")) (w.__shownAt = performance.now()), o.disconnect();
    }).observe(document, { childList: true, subtree: true });
  w.__stalls = []; w.__times = []; w.__stamps = []; w.__drew = []; w.__toysAt = null;
  // a frame drew when it made GL draw calls (the page's clock counts whole milliseconds, too
  // coarse to tell a cheap drawn frame from one that only asks for the next)
  w.__glDraws = 0;
  for (const P of [w.WebGLRenderingContext?.prototype, w.WebGL2RenderingContext?.prototype].filter(Boolean))
    for (const name of ["drawElements", "drawArrays"]) {
      const f = P[name];
      P[name] = function (...a) { w.__glDraws++; return f.apply(this, a); };
    }
  const raf = w.requestAnimationFrame.bind(w);
  w.requestAnimationFrame = (cb) => raf((now) => {
    const t0 = performance.now(); const d0 = w.__glDraws; cb(now);
    w.__times.push(performance.now() - t0); w.__stamps.push(now); w.__drew.push(w.__glDraws > d0);
    if (w.__toysAt === null && document.documentElement.getAttribute("data-toys") === "on") w.__toysAt = performance.now();
  });
  w.__watch = (ms) => {
    w.__stalls = [];
    let last = performance.now();
    const end = last + ms;
    const tick = () => {
      const now = performance.now();
      // a gap in the 10 ms timer is a task that held the thread (adjacent tasks count as one)
      if (now - last > 50) w.__stalls.push([last, now - last - 10]);
      last = now;
      if (now < end) setTimeout(tick, 10);
    };
    setTimeout(tick, 10);
  };
  w.__watch(8000);
  return 1;`;

const f1 = (x) => (Number.isFinite(x) ? x.toFixed(1) : "–");
const mib = (k) => (k / 1024).toFixed(1);
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / Math.max(1, xs.length);

// Anonymous memory (heaps, GL buffers, JavaScript) of each process, in KiB, by program name.
function anonKiB(pids) {
  const by = {};
  for (const p of pids) {
    try {
      const kib = Number(/^Anonymous:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, "utf8"))?.[1] ?? 0);
      const name = readFileSync(`/proc/${p}/comm`, "utf8").trim();
      by[name] = (by[name] ?? 0) + kib;
    } catch {}
  }
  return by;
}
const sum = (by) => Object.values(by).reduce((a, b) => a + b, 0);
const median = (xs) => {
  const v = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return v.length ? (v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2) : NaN;
};

function xdo(env, ...args) {
  return execFileSync("xdotool", args, { env, stdio: ["ignore", "pipe", "ignore"] })
    .toString()
    .trim();
}

// CPU seconds of every thread of `pids`, by process and thread name ("WebKitWebProcess/llvmpipe-3").
function threadSeconds(pids) {
  const by = {};
  for (const p of pids) {
    try {
      const proc = readFileSync(`/proc/${p}/comm`, "utf8").trim();
      for (const t of readdirSync(`/proc/${p}/task`)) {
        const stat = readFileSync(`/proc/${p}/task/${t}/stat`, "utf8");
        const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        const name = `${proc}/${t === String(p) ? "main" : stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")).replace(/\d+$/, "N")}`;
        by[name] = (by[name] ?? 0) + (Number(f[11]) + Number(f[12])) / 100;
      }
    } catch {}
  }
  return by;
}

// BENCH_PERF=prefix records the focused and the covered phase with perf (cpu-clock, call graphs)
// into prefix-<phase>.data, for `perf report`.
async function phase(exec, pids, seconds, name) {
  await exec(`window.__times.length = 0; window.__stamps.length = 0; window.__drew.length = 0; return 1`);
  const c0 = cpuSeconds(pids());
  const th0 = threadSeconds(pids());
  const perf =
    process.env.BENCH_PERF && name
      ? spawn(
          "perf",
          [
            "record",
            "-q",
            "-e",
            "cpu-clock",
            "-F",
            "499",
            "-g",
            "-o",
            `${process.env.BENCH_PERF}-${name}.data`,
            "-p",
            pids().join(","),
          ],
          {
            stdio: "ignore",
          },
        )
      : null;
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const wall = (performance.now() - t0) / 1000;
  const cpu = (100 * (cpuSeconds(pids()) - c0)) / wall;
  const th1 = threadSeconds(pids());
  if (perf) {
    perf.kill("SIGINT");
    await new Promise((r) => perf.once("exit", r));
  }
  const threads = Object.entries(th1)
    .map(([k, v]) => [k, (100 * (v - (th0[k] ?? 0))) / wall])
    .filter(([, v]) => v >= 0.5)
    .sort((a, b) => b[1] - a[1]);
  const { times, stamps, drew } = await exec(`return { times: window.__times, stamps: window.__stamps, drew: window.__drew }`);
  const drawn = drew.filter(Boolean).length;
  return { cpu, fps: stamps.length / seconds, drawnFps: drawn / seconds, script: times, threads };
}

// The phases after the toys are up: focused, covered by a game, focused again, minimised for
// HIDDEN_S, shown again. Adds the figures to `out`.
async function measure(env, wd, out) {
  const { exec } = wd;
  const pids = () => children(wd.driverPid);
  let cover;
  try {
    const win = xdo(env, "search", "--onlyvisible", "--name", "^Zelvo");
    // a loaded machine's window manager may take its time: wait for the page to see it
    const focusedIs = (want) =>
      until(async () => (await exec(`return document.hasFocus()`)) === want, `page focus ${want}`, 15_000).catch(() => {});
    xdo(env, "windowactivate", "--sync", win);
    await focusedIs(true);
    await sleep(500);
    out.focusedPage = await exec(`return document.hasFocus()`);
    out.shown = await phase(exec, pids, PHASE_S, "focused");

    cover = spawn("xmessage", ["-geometry", "1280x800+0+0", "a game"], { env, stdio: "ignore" });
    const coverWin = await until(async () => {
      try {
        return xdo(env, "search", "--onlyvisible", "--name", "^xmessage$");
      } catch {
        return undefined;
      }
    }, "the covering window");
    xdo(env, "windowactivate", "--sync", coverWin);
    await focusedIs(false);
    await sleep(1000);
    out.coveredPage = await exec(`return document.hasFocus()`);
    out.covered = await phase(exec, pids, PHASE_S, "covered");
    cover.kill();
    cover = null;
    xdo(env, "windowactivate", "--sync", win);
    await focusedIs(true);
    await sleep(1000);
    out.back = await phase(exec, pids, 3);

    out.anonShown = anonKiB(pids());
    xdo(env, "windowminimize", "--sync", win);
    await until(async () => (await exec(`return document.visibilityState`)) === "hidden", "the page hidden", 15_000).catch(
      () => {},
    );
    await sleep(500);
    out.hiddenPage = await exec(`return document.visibilityState`);
    // per process: a web process that ends while hidden (the page rests) takes its count along
    const c0 = new Map(pids().map((p) => [p, cpuSeconds([p])]));
    const t0 = performance.now();
    await sleep(HIDDEN_S * 1000);
    const spent = pids().reduce((s, p) => s + cpuSeconds([p]) - (c0.get(p) ?? 0), 0);
    out.hiddenCpu = (100 * spent) / ((performance.now() - t0) / 1000);
    out.anonHidden = anonKiB(pids());

    // A page that rested has no web process, and the driver's session ended with it: the
    // woken page's figures come from the host's own lines.
    const rested = wd.stderr().includes("zelvo: the page rests");
    out.rested = rested;
    if (rested) {
      const seen = wd.stderr().length;
      const shownAt = performance.now();
      xdo(env, "windowactivate", "--sync", win);
      const live = /zelvo: the page is live again after (\d+) ms \(longest wait for its answer (\d+) ms\)/;
      const line = await until(async () => live.exec(wd.stderr().slice(seen)), "the live page", 30_000).catch(() => null);
      out.liveMs = line ? performance.now() - shownAt : NaN;
      out.liveHostMs = line ? Number(line[1]) : NaN;
      out.reshowMs = 0; // the picture is native: it is there as the window maps
      out.reshowStalls = line ? [Number(line[2])] : [];
      out.anonLive = anonKiB(pids());
      return;
    }
    await exec(`window.__times.length = 0; window.__stamps.length = 0; window.__watch(3000); return 1`);
    const shownAt = performance.now();
    xdo(env, "windowactivate", "--sync", win);
    // a window the window manager did not activate stays still: say so rather than stop
    const drew = await until(
      async () => (await exec(`return window.__times.filter((t) => t > 0.3).length`)) > 0,
      "a frame after showing",
      30_000,
    ).catch(() => false);
    out.reshowMs = drew ? performance.now() - shownAt : NaN;
    await sleep(3000);
    out.reshowStalls = (await exec(`return window.__stalls`)).map(([, ms]) => ms);
  } finally {
    cover?.kill();
  }
}

// One host under a window manager, driven through `body(env, wd, out)` with the probe in
// the page; everything it started is ended and its home removed, whatever happens.
async function withHost(name, display, extraEnv, body, setUp = async () => () => {}) {
  const home = mkdtempSync(path.join(tmpdir(), `zelvo-bench-${name}-`));
  const env = { ...userEnv(home, display), ...extraEnv };
  const tearDown = await setUp(env);
  const wm = spawn("openbox", ["--sm-disable"], { env, stdio: "ignore" });
  await sleep(300);
  let wd;
  try {
    wd = await webDriverSession(env, host);
    await wd.exec(PROBE);
    const out = {};
    await body(env, wd, out);
    return out;
  } finally {
    const programs = wd ? children(wd.driverPid) : [];
    await wd?.end();
    wd?.kill();
    // a host whose session ended with its web process is still up: it goes too
    for (const p of programs) {
      try {
        process.kill(p, "SIGTERM");
      } catch {}
    }
    wm.kill();
    tearDown();
    await sleep(300);
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

const modeEnv = (mode) => ({ ...EXTRA_ENV, ...(mode ? { ZELVO_ACCELERATION: mode } : {}) });

function run(display, mode, cache, full) {
  return withHost("toys", display, { XDG_CACHE_HOME: cache, ...modeEnv(mode) }, async (env, wd, out) => {
    const { exec } = wd;
    out.probeLate = (await exec(`return window.__toysAtProbe`)) === "on";
    await until(async () => exec(`return window.__toysAt`), "the toys' first frame", 60_000);
    await sleep(4000);
    out.toysAt = await exec(`return window.__toysAt`);
    out.shownAt = await exec(`return window.__shownAt`);
    // only what held the page once the sign-in screen was there
    out.stalls = (await exec(`return window.__stalls`))
      .filter(([at]) => out.shownAt !== null && at >= out.shownAt)
      .map(([, ms]) => ms);
    if (full) await measure(env, wd, out);
  });
}

// The development service the dashboard talks to, with device sign-ins that approve
// themselves at once. Port 3000 is fixed: run this in a network namespace of its own.
async function startService() {
  const bin = process.env.ZELVO_DEVSERVICE ?? path.join(root, "build/dev/devservice/zelvo-devservice");
  const proc = spawn(bin, ["--port", "3000", "--quiet", "--auto-approve-after", "0"], { stdio: ["ignore", "pipe", "pipe"] });
  let said = "";
  let err = "";
  proc.stdout.on("data", (d) => (said += String(d)));
  proc.stderr.on("data", (d) => (err += String(d)));
  try {
    await until(async () => said.includes("\n") || proc.exitCode !== null, "the development service");
  } catch (e) {
    proc.kill();
    throw e;
  }
  if (proc.exitCode !== null) throw new Error(`the development service did not start (is port 3000 taken?): ${err.trim()}`);
  return () => proc.kill();
}

// A stand-in default browser, so the approval page the sign-in opens goes nowhere.
function fakeBrowser(env) {
  const apps = path.join(env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  const script = path.join(env.HOME, "browser.sh");
  writeFileSync(script, "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  writeFileSync(
    path.join(apps, "zelvo-bench-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Bench browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  writeFileSync(
    path.join(env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=zelvo-bench-browser.desktop\nx-scheme-handler/https=zelvo-bench-browser.desktop\n",
  );
}

// A private session bus with an unlocked throwaway keyring on it, so the session is kept
// as on a player's desktop (without one the sign-in screen first asks to go on without).
async function startKeyring(env) {
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { env, stdio: ["ignore", "pipe", "ignore"] });
  let address = "";
  bus.stdout.on("data", (d) => (address += String(d)));
  await until(async () => address.includes("\n"), "the session bus");
  env.DBUS_SESSION_BUS_ADDRESS = address.trim();
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env,
    stdio: ["pipe", "ignore", "ignore"],
  });
  keyring.stdin.end("throwaway");
  // not a blocking wait: the password above is written while the event loop runs
  await promisify(execFile)("gdbus", ["wait", "--session", "--timeout", "20", "org.freedesktop.secrets"], { env });
  return () => {
    keyring.kill();
    bus.kill();
  };
}

const PLANS_SETTLE_S = Number(process.env.BENCH_PLANS_SETTLE_S ?? 8);

// Signed in, on the Plans tab with its toys: the same phases as the sign-in screen's.
function runPlans(display, mode) {
  const setUp = (env) => {
    fakeBrowser(env);
    return startKeyring(env);
  };
  return withHost(
    "plans",
    display,
    modeEnv(mode),
    async (env, wd, out) => {
      const { exec } = wd;
      const text = () => exec(`return document.body.innerText`);
      await until(async () => /Sign in with Discord|Se connecter avec Discord/.test(await text()), "the sign-in screen", 60_000);
      const press = () =>
        exec(`[...document.querySelectorAll("button")].find((b) => b.textContent.includes("Discord"))?.click(); return 1`);
      // a press while a busy page still lays out the screen can be lost: press again
      await until(
        async () => {
          if (/My servers|Mes serveurs/.test(await text())) return true;
          await press();
          await sleep(2000);
          return /My servers|Mes serveurs/.test(await text());
        },
        "the dashboard",
        60_000,
      ).catch(async (e) => {
        throw new Error(`${e.message}; the window shows: ${(await text().catch(() => "")).replace(/\s+/g, " ").slice(0, 300)}`);
      });
      const t0 = performance.now();
      await until(
        async () =>
          exec(
            `const b = [...document.querySelectorAll("nav button")].find((b) => /^(Plans|Offres)$/.test(b.textContent.trim()));` +
              `if (b && b.getAttribute("aria-current") !== "page") b.click();` +
              `return b?.getAttribute("aria-current") === "page" && document.querySelectorAll("main [data-toy-card]").length`,
          ),
        "the Plans tab",
        30_000,
      );
      out.cards = await exec(`return document.querySelectorAll("main [data-toy-card]").length`);
      await until(
        async () => (await exec(`return document.documentElement.getAttribute("data-toys")`)) === "on",
        "the toys",
        60_000,
      );
      // the toys load and pop in; measure once they have settled
      await sleep(PLANS_SETTLE_S * 1000);
      out.tabMs = performance.now() - t0;
      if (process.env.BENCH_PLANS_SHOT) writeFileSync(process.env.BENCH_PLANS_SHOT, Buffer.from(await wd.screenshot(), "base64"));
      await measure(env, wd, out);
    },
    setUp,
  );
}

// The figures of the phases `measure` took, one line each.
function printPhases(label, warm) {
  const show = (name, p) =>
    console.log(
      `host-toys ${label}, ${name}: CPU ${f1(p.cpu)} % of one core; ${f1(p.fps)} frame callbacks/s, ${f1(p.drawnFps)} drawn/s; ` +
        `script per frame mean ${mean(p.script).toFixed(2)} ms, p95 ${(pct(p.script, 0.95) ?? 0).toFixed(2)} ms` +
        (p.threads ? `; by thread (%): ${p.threads.map(([k, v]) => `${k} ${f1(v)}`).join(", ")}` : ""),
    );
  show(`shown and focused (page focus ${warm.focusedPage})`, warm.shown);
  show(`covered by a focused full-screen window (page focus ${warm.coveredPage})`, warm.covered);
  show("focused again", warm.back);
  const a = warm.anonShown;
  const b = warm.anonHidden;
  const each = Object.keys(a)
    .map((k) => `${k} ${mib(a[k])} → ${mib(b[k] ?? 0)}`)
    .join(", ");
  console.log(
    `host-toys ${label}, minimised (${warm.hiddenPage}): CPU ${f1(warm.hiddenCpu)} % of one core; anonymous memory of all processes ` +
      `${mib(sum(a))} MiB shown, ${mib(sum(b))} MiB after ${HIDDEN_S} s hidden (${f1((100 * (sum(a) - sum(b))) / sum(a))} % less; MiB by process: ${each})`,
  );
  if (warm.rested)
    console.log(
      `host-toys ${label}, shown again after the page rested: its picture at once, the live page ${f1(warm.liveMs)} ms after the ` +
        `window manager was asked to show it (${f1(warm.liveHostMs)} ms after the host saw it shown); longest wait for the woken ` +
        `page's answer ${f1(Math.max(0, ...warm.reshowStalls))} ms (behind the picture); anonymous memory once live ${mib(sum(warm.anonLive))} MiB`,
    );
  else
    console.log(
      `host-toys ${label}, shown again: first drawn frame ${f1(warm.reshowMs)} ms after the window manager mapped it (polled); ` +
        `longest main-thread task ${f1(Math.max(0, ...warm.reshowStalls))} ms`,
    );
}

const xvfb = await startXvfb();
const os = await import("node:os");
const load = () =>
  os
    .loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");
console.log(
  `host-toys: load average before the run ${load()} on ${os.cpus().length} cores${Object.keys(EXTRA_ENV).length ? `; host environment ${JSON.stringify(EXTRA_ENV)}` : ""}`,
);
try {
  for (const mode of SCREENS.includes("signin") ? MODES : []) {
    const label = mode ? "accelerated compositing" : "the host's own choice";
    const starts = { cold: [], warm: [] };
    let warm = null;
    for (let n = 0; n < RUNS; n++) {
      const cache = mkdtempSync(path.join(tmpdir(), "zelvo-bench-toys-cache-"));
      try {
        starts.cold.push(await run(xvfb.display, mode, cache, false));
        // the full phases once, after the last pair's cold start
        const last = n === RUNS - 1;
        const w = await run(xvfb.display, mode, cache, last);
        starts.warm.push(w);
        if (last) warm = w;
      } finally {
        rmSync(cache, { recursive: true, force: true });
      }
    }
    for (const [name, rs] of [
      ["first start (empty shader cache)", starts.cold],
      ["warm", starts.warm],
    ]) {
      const longest = rs.map((r) => Math.max(0, ...r.stalls));
      const over = rs.map((r) => r.stalls.filter((x) => x > 50).length);
      console.log(
        `host-toys (${label}), ${name}, median of ${rs.length}: toys' first frame ${f1(median(rs.map((r) => r.toysAt)))} ms after navigation ` +
          `(sign-in screen at ${f1(median(rs.map((r) => r.shownAt)))} ms); after the sign-in screen appeared, longest main-thread task ` +
          `${f1(median(longest))} ms (runs: ${longest.map(f1).join(", ")}), over 50 ms: ${median(over)} (runs: ${over.join(", ")})` +
          (rs.some((r) => r.probeLate) ? " (the probe came after the stage started in a run: tasks before it are missed)" : ""),
      );
    }
    printPhases(`(${label})`, warm);
  }
  if (SCREENS.includes("plans")) {
    // port 3000 taken by another run is the machine's business, not a figure: say so and go on
    const stop = await startService().catch((e) => console.log(`host-toys Plans tab: not measured: ${e.message}`));
    if (stop)
      try {
        for (const mode of MODES) {
          const label = mode ? "accelerated compositing" : "the host's own choice";
          // the port is shared by every run outside a network namespace of its own: another
          // run's service may be the one answering
          const r = await runPlans(xvfb.display, mode).catch((e) => {
            console.log(`host-toys Plans tab (${label}): not measured: ${e.message}`);
          });
          if (!r) continue;
          console.log(
            `host-toys Plans tab (${label}): signed in against the development service; ${r.cards} toy cards, ` +
              `measured ${f1(r.tabMs / 1000)} s after opening the tab (${PLANS_SETTLE_S} s for the toys to settle)`,
          );
          printPhases(`Plans tab (${label})`, r);
        }
      } finally {
        stop();
      }
  }
  console.log(`host-toys: load average after the run ${load()}`);
} finally {
  xvfb.stop();
}
