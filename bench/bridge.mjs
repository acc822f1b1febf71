#!/usr/bin/env node
// The command bridge's round trip (page → host → page) beside the floor of WebKitGTK's
// message path: bench/bridge_floor, a bare web view whose handler answers at once.
//
// Method. Every program measured (the floor, the host, the floor with bridge-shaped
// messages, and an earlier host build when BENCH_BRIDGE_BEFORE names one) runs at once,
// each on an X server of its own of the same size (so no window covers another), with
// the same 960 × 620 view (printed), in one compositing mode (none unless
// BENCH_COMPOSITING=on: the host's choice on a software rasteriser, which the floor
// takes through the same WebKitGTK switch and setting), driven by WebKitWebDriver. The
// programs then take turns in short rounds, always in the same order (floor, host,
// shaped, before, floor, host …), only one of them busy at a time; each round runs the
// same page code (bench/bridge-page.js): warm-up calls, sequential calls, then calls
// kept 100 in flight. The first rounds of each session are warm-up and discarded.
// Latency comes from the arrival times that each program writes (ZELVO_BRIDGE_TRACE):
// consecutive sequential calls arrive one round trip apart. Throughput: the arrival rate
// of the in-flight calls. The host's bridge script sends the calls made while others
// are under way as bursts (one message, one reply, each call's arrival written), so its
// in-flight figure is calls per second as the page gets them, not messages; its
// sequential calls go alone, one message each, as the floor's do. Each ratio is taken within one round (host against the floor
// just before it), so slow drifts of the machine cancel; the median and the spread of
// the rounds' ratios are printed, with every round's raw figures.
// CPU placement: with BENCH_CPUS (a taskset list, e.g. "6-9") every process of every
// program (UI, web and network processes, all threads) is bound to those cores; unset,
// the kernel places them, the default: on this machine, shared with other work, both
// programs bound to the same four cores were slower and their ratios no steadier.
// Figures only.
//
// Usage: node bench/bridge.mjs [rounds per session]
// BENCH_BRIDGE_SESSIONS (2): how often the programs are started afresh; BENCH_BRIDGE_WARM
// (3): rounds discarded at the start of each session; BENCH_BRIDGE_SHAPED=0 leaves out
// the floor with messages of the bridge's shape (a 110-byte call read as text, a 12-byte
// answer), which tells WebKitGTK's own cost of such messages from the host's.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { children, sleep, startXvfb, until, userEnv, webDriverSession } from "./common.mjs";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const hostBinary = path.join(root, "build/bench/zelvo");
const floorBinary = path.join(root, "build/bench/bench/bridge_floor");
const pageCode = readFileSync(path.join(root, "bench/bridge-page.js"), "utf8");
// One round: about 0.4 s of one program's calls.
const WARM = 200, SEQUENTIAL = 1000, TOTAL = 10000, IN_FLIGHT = 100;
const PER_ROUND = WARM + SEQUENTIAL + TOTAL;

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const pct = (s, p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
const median = (xs) => pct(sorted(xs), 0.5);
const load = () => loadavg().map((x) => x.toFixed(2)).join(" ");

// The programs measured, in the order of every round.
function programs() {
  const list = [
    { name: "floor", title: "WebKitGTK floor (bare handler)", binary: floorBinary },
    { name: "host", title: "host bridge (f3_everywhere)", binary: hostBinary },
  ];
  // The floor with messages of the bridge's shape: a call's text (its key, command
  // and arguments) read by the handler, an answer of the bridge's size.
  if (process.env.BENCH_BRIDGE_SHAPED !== "0")
    list.push({ name: "shaped", title: "WebKitGTK floor, bridge-shaped messages", binary: floorBinary, env: { BRIDGE_FLOOR_SHAPED: "1" } });
  const before = process.env.BENCH_BRIDGE_BEFORE;
  if (before) list.push({ name: "before", title: `earlier host (${before})`, binary: path.resolve(before) });
  for (const p of list) if (!existsSync(p.binary)) throw new Error(`${p.binary} is missing: run make bench-host`);
  return list;
}

// Starts one program on an X server of its own, on a page ready for the bridge calls.
async function start(program) {
  const xvfb = await startXvfb();
  const home = mkdtempSync(path.join(tmpdir(), "zelvo-bench-bridge-"));
  const trace = path.join(home, "arrivals");
  const composited = process.env.BENCH_COMPOSITING === "on";
  const host = program.binary !== floorBinary;
  const mode = composited ? (host ? { ZELVO_ACCELERATION: "always" } : {}) : { WEBKIT_DISABLE_COMPOSITING_MODE: "1", ...(host ? { ZELVO_ACCELERATION: "never" } : {}) };
  const env = { ...userEnv(home, xvfb.display), ...mode, ...program.env, ZELVO_BRIDGE_TRACE: trace };
  const running = { ...program, xvfb, home, trace, wd: undefined, pids: [] };
  try {
    running.wd = await webDriverSession(env, program.binary);
    const { exec } = running.wd;
    if (host) {
      // A bare document of our origin (the style sheet): the bridge's figure, not the
      // toy stage's software rendering competing for the thread.
      await until(async () => (await exec(`return !!document.querySelector("link[rel=stylesheet]")`)) === true, "the index page");
      // the navigation may cut the script's answer short; the wait below tells
      await exec(`location.href = document.querySelector("link[rel=stylesheet]").href; return 1;`).catch(() => {});
      await until(async () => (await exec(`return document.contentType !== "text/html" && !!window.__ZELVO__`)) === true, "the bare page");
    } else {
      await until(async () => (await exec(`return document.readyState === "complete"`)) === true, "the bare page");
    }
    running.view = await exec(`return innerWidth + " × " + innerHeight + " at " + devicePixelRatio`);
    running.pids = children(running.wd.driverPid);
    if (process.env.BENCH_CPUS)
      for (const pid of running.pids) execFileSync("taskset", ["-a", "-p", "-c", process.env.BENCH_CPUS, String(pid)], { stdio: "ignore" });
    const shapedText = JSON.stringify(JSON.stringify({ key: "0".repeat(64), cmd: "f3_everywhere", args: {} }));
    running.call = host
      ? `() => window.__ZELVO__.invoke("f3_everywhere")`
      : `() => window.webkit.messageHandlers.floor.postMessage(${program.env ? shapedText : `"x"`})`;
    return running;
  } catch (e) {
    await stop(running);
    throw e;
  }
}

async function round(running) {
  const page = await running.wd.exec(`const done = arguments[0]; ${pageCode}
    bridgeRound(${running.call}, { warm: ${WARM}, sequential: ${SEQUENTIAL}, total: ${TOTAL}, inFlight: ${IN_FLIGHT} })
      .then(done, (e) => done({ error: String(e) }));`, "async");
  if (!page || page.error) throw new Error(`${running.name}: the page failed: ${page?.error}`);
  return page;
}

// Ends the program; its arrival times, which it writes in batches, the last at exit.
async function stop(running) {
  await running.wd?.end();
  await sleep(500);
  const arrivals = existsSync(running.trace) ? readFileSync(running.trace, "utf8").trim().split("\n").map(Number) : [];
  running.wd?.kill();
  running.xvfb.stop();
  await sleep(300);
  rmSync(running.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  return arrivals;
}

// A round's figures from its slice of the arrival times.
function figures(slice) {
  const seq = slice.slice(WARM, WARM + SEQUENTIAL);
  const gaps = sorted(seq.slice(1).map((t, i) => t - seq[i]));
  const flight = slice.slice(WARM + SEQUENTIAL);
  return { p50: pct(gaps, 0.5), p95: pct(gaps, 0.95), perSecond: (flight.length - 1) / ((flight.at(-1) - flight[0]) / 1e6) };
}

// One session: every program started, `warm` + `rounds` rounds, every program ended.
async function session(list, rounds, warm, log) {
  const running = [];
  const pages = {};
  try {
    for (const p of list) {
      running.push(await start(p));
      pages[p.name] = [];
    }
    for (const r of running) log(`  ${r.name}: view ${r.view}, processes ${r.pids.join(" ")}${process.env.BENCH_CPUS ? ` on cores ${process.env.BENCH_CPUS}` : ""}`);
    for (let i = 0; i < warm + rounds; i++) for (const r of running) pages[r.name].push(await round(r));
  } finally {
    for (const r of running) r.arrivals = await stop(r);
  }
  const out = {};
  for (const r of running) {
    const want = (warm + rounds) * PER_ROUND;
    if (r.arrivals.length < want) throw new Error(`${r.name}: ${r.arrivals.length} arrival times, ${want} expected`);
    const mine = r.arrivals.slice(r.arrivals.length - want);
    out[r.name] = [];
    for (let i = warm; i < warm + rounds; i++)
      out[r.name].push({ ...figures(mine.slice(i * PER_ROUND, (i + 1) * PER_ROUND)), page: pages[r.name][i] });
  }
  return out;
}

const spread = (xs) => {
  const s = sorted(xs);
  return `median ${pct(s, 0.5).toFixed(2)}, middle half ${pct(s, 0.25).toFixed(2)}–${pct(s, 0.75).toFixed(2)}, all ${s[0].toFixed(2)}–${s.at(-1).toFixed(2)}`;
};

// Prints every round's figures, each program's medians, and the ratios' medians and
// spreads; returns the rounds.
export async function bridgeFigures(rounds = Number(process.env.BENCH_BRIDGE_ROUNDS ?? 12), label = "bench") {
  const list = programs();
  const sessions = Number(process.env.BENCH_BRIDGE_SESSIONS ?? 2);
  const warm = Number(process.env.BENCH_BRIDGE_WARM ?? 3);
  const log = (s) => console.log(`${label}: ${s}`);
  log(`${sessions} sessions × ${rounds} rounds (after ${warm} discarded), each round per program ${SEQUENTIAL} sequential calls and ${TOTAL} with ${IN_FLIGHT} in flight; ` +
    `compositing ${process.env.BENCH_COMPOSITING === "on" ? "on" : "off"}; cores ${process.env.BENCH_CPUS || "as the kernel places them"}; load ${load()}`);
  const all = Object.fromEntries(list.map((p) => [p.name, []]));
  for (let s = 0; s < sessions; s++) {
    log(`session ${s + 1}, load ${load()}`);
    const got = await session(list, rounds, warm, log);
    for (let i = 0; i < rounds; i++) {
      const cells = list.map((p) => {
        const f = got[p.name][i];
        return `${p.name} ${f.p50.toFixed(0)}/${f.p95.toFixed(0)} µs ${(f.perSecond / 1000).toFixed(1)} k/s (page ${f.page.sequentialMean.toFixed(0)} µs ${(f.page.perSecond / 1000).toFixed(1)} k/s)`;
      });
      log(`  round ${i + 1}: ${cells.join(" | ")}`);
    }
    for (const p of list) all[p.name].push(...got[p.name]);
  }
  log(`load ${load()}`);
  for (const p of list) {
    const m = (k) => median(all[p.name].map((f) => f[k]));
    log(`${p.title}, median of ${all[p.name].length} rounds: round trip p50 ${m("p50").toFixed(0)} µs, p95 ${m("p95").toFixed(0)} µs; ${IN_FLIGHT} in flight: ${m("perSecond").toFixed(0)} calls/s`);
  }
  const ratios = (a, b) => {
    const p50 = all[a].map((f, i) => f.p50 / all[b][i].p50);
    const tput = all[a].map((f, i) => f.perSecond / all[b][i].perSecond);
    log(`${a} / ${b}, per round: p50 ${spread(p50)}; throughput ${spread(tput)}`);
  };
  for (const p of list) if (p.name !== "floor") ratios(p.name, "floor");
  if (all.shaped) ratios("host", "shaped");
  if (all.before) ratios("host", "before");
  return all;
}

if (import.meta.url === `file://${process.argv[1]}`) await bridgeFigures(process.argv[2] ? Number(process.argv[2]) : undefined, "bridge");
