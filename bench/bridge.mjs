#!/usr/bin/env node
// The command bridge's round trip (page → host → page) beside the floor of WebKitGTK's
// message path: bench/bridge_floor, a bare web view whose handler answers at once.
// Both are driven by WebKitWebDriver and measured by the same page code
// (bench/bridge-page.js), in interleaved runs. Latency comes from the arrival times
// that each program writes (the page's clock only counts whole milliseconds here):
// consecutive sequential calls arrive one round trip apart. Throughput: 100 calls in
// flight, timed by the page. Figures only.
// Usage: node bench/bridge.mjs [runs]
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { sleep, startXvfb, until, userEnv, webDriverSession } from "./common.mjs";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const host = path.join(root, "build/bench/zelvo");
const floor = path.join(root, "build/bench/bench/bridge_floor");
const pageCode = readFileSync(path.join(root, "bench/bridge-page.js"), "utf8");
const SEQUENTIAL = 2000, TOTAL = 20000, IN_FLIGHT = 100;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];

// One run of one program: the page's figures and the arrival-time percentiles.
async function runOnce(display, which) {
  const home = mkdtempSync(path.join(tmpdir(), "zelvo-bench-bridge-"));
  const trace = path.join(home, "arrivals");
  // Both programs in one compositing mode: none unless BENCH_COMPOSITING=on (the host's
  // choice on a software rasteriser; the floor told by WebKitGTK's own switch).
  const composited = process.env.BENCH_COMPOSITING === "on";
  const mode =
    which === "host" ? { ZELVO_ACCELERATION: composited ? "always" : "never" } : composited ? {} : { WEBKIT_DISABLE_COMPOSITING_MODE: "1" };
  const env = {
    ...userEnv(home, display),
    ...mode,
    ZELVO_BRIDGE_TRACE: trace,
  };
  let wd;
  try {
    wd = await webDriverSession(env, which === "host" ? host : floor);
    const { exec } = wd;
    if (which === "host") {
      // A bare document of our origin (the style sheet): the bridge's figure, not the
      // toy stage's software rendering competing for the thread.
      await until(async () => (await exec(`return !!document.querySelector("link[rel=stylesheet]")`)) === true, "the index page");
      // the navigation may cut the script's answer short; the wait below tells
      await exec(`location.href = document.querySelector("link[rel=stylesheet]").href; return 1;`).catch(() => {});
      await until(async () => (await exec(`return document.contentType !== "text/html" && !!window.__ZELVO__`)) === true, "the bare page");
    } else {
      await until(async () => (await exec(`return document.readyState === "complete"`)) === true, "the bare page");
    }
    await sleep(1000);
    const invoke = which === "host"
      ? `() => window.__ZELVO__.invoke("f3_everywhere")`
      : `() => window.webkit.messageHandlers.floor.postMessage("x")`;
    const page = await exec(`const done = arguments[0]; ${pageCode}
      measureBridge(${invoke}, { sequential: ${SEQUENTIAL}, total: ${TOTAL}, inFlight: ${IN_FLIGHT} })
        .then(done, (e) => done({ error: String(e) }));`, "async");
    if (!page || page.error) throw new Error(`${which}: the page failed: ${page?.error}`);
    await wd.end();
    // The programs write their arrival times in batches; the last batch comes at exit.
    await sleep(500);
    const arrivals = existsSync(trace) ? readFileSync(trace, "utf8").trim().split("\n").map(Number) : [];
    let sequential = [];
    if (arrivals.length >= TOTAL + SEQUENTIAL) {
      const seq = arrivals.slice(arrivals.length - TOTAL - SEQUENTIAL, arrivals.length - TOTAL);
      sequential = seq.slice(1).map((t, i) => t - seq[i]).sort((a, b) => a - b);
    }
    return {
      p50: sequential.length ? pct(sequential, 0.5) : NaN,
      p95: sequential.length ? pct(sequential, 0.95) : NaN,
      mean: page.mean, perSecond: page.perSecond,
    };
  } finally {
    wd?.kill();
    await sleep(300);
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

// Interleaved runs of the floor and the host; prints medians and ratios.
export async function bridgeFigures(display, runs = 3, label = "bench") {
  for (const f of [host, floor]) if (!existsSync(f)) throw new Error(`${f} is missing: run make bench-host`);
  const got = { floor: [], host: [] };
  for (let i = 0; i < runs; i++)
    for (const which of ["floor", "host"]) got[which].push(await runOnce(display, which));
  const m = (which, k) => median(got[which].map((r) => r[k]));
  const us = (x) => `${x.toFixed(0)} µs`;
  for (const which of ["floor", "host"]) {
    const name = which === "host" ? "host bridge (f3_everywhere)" : "WebKitGTK floor (bare handler)";
    console.log(`${label}: ${name}, median of ${runs} runs: round trip p50 ${us(m(which, "p50"))}, p95 ${us(m(which, "p95"))}, ` +
      `page-timed mean ${us(m(which, "mean"))}; ${IN_FLIGHT} in flight: ${m(which, "perSecond").toFixed(0)} calls/s`);
  }
  console.log(`${label}: bridge / floor: p50 ${(m("host", "p50") / m("floor", "p50")).toFixed(2)}, p95 ${(m("host", "p95") / m("floor", "p95")).toFixed(2)}, ` +
    `throughput ${(m("host", "perSecond") / m("floor", "perSecond")).toFixed(2)}; host minus floor at p50: ${us(m("host", "p50") - m("floor", "p50"))}`);
  return got;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const runs = Number(process.argv[2] ?? 3);
  const xvfb = await startXvfb();
  try {
        await bridgeFigures(xvfb.display, runs, "bridge");
  } finally {
    xvfb.stop();
  }
}
