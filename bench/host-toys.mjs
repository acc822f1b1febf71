#!/usr/bin/env node
// The toy stage in the real host's web view, on the sign-in screen's game showcase (the
// screen a new user meets first), once with accelerated compositing and once without (the
// mode the host picks on a software GL renderer): script time per animation frame and the
// frame interval. Figures only.
// Usage: node bench/host-toys.mjs [host executable] [frames]
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { sleep, startXvfb, until, userEnv, webDriverSession } from "./common.mjs";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const host = path.resolve(process.argv[2] ?? path.join(root, "build/dev/zelvo"));
const frames = Number(process.argv[3] ?? 200);
const WARMUP = 30;

async function measure(display, mode) {
  const home = mkdtempSync(path.join(tmpdir(), "zelvo-bench-toys-"));
  const env = {
    ...userEnv(home, display),
    ZELVO_ACCELERATION: mode,
  };
  let wd;
  try {
    wd = await webDriverSession(env, host);
    const { exec } = wd;
    await until(async () => (await exec(`return document.documentElement.getAttribute("data-toys")`)) === "on", "the toy stage");
    await exec(`
      const raf = window.requestAnimationFrame.bind(window);
      window.__times = []; window.__stamps = [];
      window.requestAnimationFrame = (cb) => raf((now) => {
        const t0 = performance.now(); cb(now);
        window.__times.push(performance.now() - t0); window.__stamps.push(now);
      });
      return 1;`);
    const got = await until(async () => {
      const r = await exec(`return window.__times.length >= ${WARMUP + frames} ? { times: window.__times, stamps: window.__stamps } : null`);
      return r;
    }, "frames", 300_000);
    const shot = await wd.screenshot();
    mkdirSync(path.join(root, "build/screenshots"), { recursive: true });
    writeFileSync(path.join(root, `build/screenshots/bench-toys-${mode}.png`), Buffer.from(shot, "base64"));
    await wd.end();
    const script = got.times.slice(WARMUP, WARMUP + frames).sort((a, b) => a - b);
    const stamps = got.stamps.slice(WARMUP, WARMUP + frames);
    const gaps = stamps.slice(1).map((t, i) => t - stamps[i]).sort((a, b) => a - b);
    const pct = (xs, p) => xs[Math.min(xs.length - 1, Math.floor(p * xs.length))];
    const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
    return { script: { mean: mean(script), p95: pct(script, 0.95) }, gap: { mean: mean(gaps), p95: pct(gaps, 0.95) } };
  } finally {
    wd?.kill();
    await sleep(300);
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

const xvfb = await startXvfb();
try {
    const f = (x) => x.toFixed(2);
  for (const mode of ["always", "never"]) {
    const r = await measure(xvfb.display, mode);
    const label = mode === "always" ? "accelerated compositing" : "without compositing";
    console.log(
      `host-toys: sign-in showcase in the host, ${label}: script per frame mean ${f(r.script.mean)} ms, p95 ${f(r.script.p95)} ms; ` +
        `frame interval mean ${f(r.gap.mean)} ms (${(1000 / r.gap.mean).toFixed(1)} frames/s), p95 ${f(r.gap.p95)} ms`,
    );
  }
} finally {
  xvfb.stop();
}
