#!/usr/bin/env node
// Script time per animation frame of the toy stage with all five toys shown, in Debian's
// Chromium with WebGL through SwiftShader, against the built UI document: the demo's
// offers tab, whose five game tiles each hold a toy anchor.
// Usage: node bench/toys-frame.mjs [dist folder] [frames]
// BENCH_PROFILE=1 also samples the page's script and prints where the time went.
// BENCH_CPU=1 also traces the frames and prints the thread's CPU time per frame, which a
// loaded machine inflates far less than the wall time (a preempted frame waits, it does
// not run).
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { chromium } from "playwright-core";

const dist = path.resolve(process.argv[2] ?? "build/dev/dist");
const frames = Number(process.argv[3] ?? 300);
const WARMUP = 60;
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };

const server = createServer(async (req, res) => {
  let file = path.join(dist, path.normalize(new URL(req.url ?? "/", "http://127.0.0.1").pathname));
  if (!file.startsWith(dist) || !(await stat(file).catch(() => null))?.isFile()) file = path.join(dist, "index.html");
  res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" });
  res.end(await readFile(file));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const executablePath =
  process.env.CHROMIUM ?? execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"]).toString().trim();
const browser = await chromium.launch({
  executablePath,
  headless: true,
  args: ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"],
});

/** Self time per function, per frame: the top entries, idle and the profiler's own left out. */
function printProfile(profile, n) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const self = new Map();
  profile.samples.forEach((id, i) => {
    const { functionName, url, lineNumber, columnNumber } = byId.get(id).callFrame;
    if (functionName === "(idle)" || functionName === "(program)") return;
    // the column tells functions of a minified line apart
    const key = `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber}:${columnNumber}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0));
  });
  console.log(`  sampled self time per frame, top 12 (µs):`);
  for (const [key, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 12)) {
    console.log(`    ${(us / n).toFixed(1).padStart(7)}  ${key}`);
  }
}

try {
  const page = await browser.newPage({ viewport: { width: 960, height: 620 } });
  // Time every animation-frame callback; the stage's frame is the only steady one.
  await page.addInitScript(() => {
    const raf = window.requestAnimationFrame.bind(window);
    const w = window;
    w.__frameTimes = [];
    w.__frameStamps = [];
    window.requestAnimationFrame = (cb) =>
      raf((now) => {
        const t0 = performance.now();
        cb(now);
        w.__frameTimes.push(performance.now() - t0);
        w.__frameStamps.push(now);
      });
  });
  // a signed-in demo session straight onto the offers tab
  await page.addInitScript(() => localStorage.setItem("zelvo.mock.token", "zlv_demo"));
  await page.goto(origin + "/?tab=offers");
  await page.waitForFunction(() => document.documentElement.getAttribute("data-toys") === "on", null, { timeout: 30_000 });
  await page.waitForFunction(() => document.querySelectorAll("[data-toy-card]").length === 5, null, { timeout: 30_000 });
  const cdp = process.env.BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
    await cdp.send("Profiler.start");
  }
  const tracer = process.env.BENCH_CPU ? await page.context().newCDPSession(page) : null;
  const traced = [];
  if (tracer) {
    tracer.on("Tracing.dataCollected", ({ value }) => traced.push(...value));
    await tracer.send("Tracing.start", {
      transferMode: "ReportEvents",
      traceConfig: { includedCategories: ["devtools.timeline"] },
    });
  }
  await page.evaluate(() => {
    const w = window;
    w.__frameTimes.length = 0;
    w.__frameStamps.length = 0;
  });
  await page.waitForFunction((n) => window.__frameTimes.length >= n, WARMUP + frames, { timeout: 600_000, polling: 500 });
  if (cdp) printProfile((await cdp.send("Profiler.stop")).profile, WARMUP + frames);
  if (tracer) {
    const done = new Promise((resolve) => tracer.once("Tracing.tracingComplete", resolve));
    await tracer.send("Tracing.end");
    await done;
  }
  if (process.env.BENCH_SHOT) await page.screenshot({ path: process.env.BENCH_SHOT });
  const { times, stamps } = await page.evaluate(() => ({ times: window.__frameTimes, stamps: window.__frameStamps }));
  const script = times.slice(WARMUP, WARMUP + frames).sort((a, b) => a - b);
  const gaps = stamps.slice(WARMUP, WARMUP + frames).map((t, i, s) => (i ? t - s[i - 1] : 0)).slice(1);
  const pct = (xs, p) => xs[Math.min(xs.length - 1, Math.floor(p * xs.length))];
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  const f = (x) => x.toFixed(2);
  console.log(`toys-frame: 5 toys, 960x620, SwiftShader, ${script.length} frames after ${WARMUP} warm-up`);
  console.log(
    `  script per frame: mean ${f(mean(script))} ms, median ${f(pct(script, 0.5))} ms, p95 ${f(pct(script, 0.95))} ms, max ${f(script[script.length - 1])} ms`,
  );
  if (tracer) {
    // one event per animation-frame callback, from the start of the warm-up on
    const cpu = traced
      .filter((e) => e.name === "FireAnimationFrame" && e.ph === "X" && e.tdur !== undefined)
      .sort((a, b) => a.ts - b.ts)
      .slice(WARMUP, WARMUP + frames)
      .map((e) => e.tdur / 1000)
      .sort((a, b) => a - b);
    if (cpu.length === 0) console.log("  CPU per frame:    the trace held no thread times");
    else
      console.log(
        `  CPU per frame:    mean ${f(mean(cpu))} ms, median ${f(pct(cpu, 0.5))} ms, p95 ${f(pct(cpu, 0.95))} ms, max ${f(cpu[cpu.length - 1])} ms (${cpu.length} frames traced)`,
      );
  }
  console.log(`  frame interval:   mean ${f(mean(gaps))} ms (${f(1000 / mean(gaps))} frames/s)`);
} finally {
  await browser.close();
  server.close();
}
