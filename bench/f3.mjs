#!/usr/bin/env node
// F3 pressed while the window has the focus, to the window hidden (and pressed again,
// to it shown), under Xvfb with openbox, the toy stage running on the sign-in screen.
// The key goes in through XTest; the time ends when the X server reports the unmap
// (bench/f3_latency). A frame at 60 Hz is 16.7 ms. Figures only.
// Usage: node bench/f3.mjs [presses] [host executable]
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { sleep, startXvfb, until, userEnv } from "./common.mjs";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const presses = Number(process.argv[2] ?? 20);
const host = path.resolve(process.argv[3] ?? path.join(root, "build/bench/zelvo"));
const tool = path.join(root, "build/bench/bench/f3_latency");

for (const f of [host, tool]) if (!existsSync(f)) throw new Error(`${f} is missing: run make bench-host`);
const xvfb = await startXvfb();
const home = mkdtempSync(path.join(tmpdir(), "zelvo-bench-f3-"));
const procs = [];
try {
  const display = xvfb.display;
  const env = userEnv(home, display);
  procs.push(spawn("openbox", ["--sm-disable"], { env, stdio: "ignore" }));
  await sleep(500);
  procs.push(spawn(host, [], { env, stdio: ["ignore", "ignore", process.env.F3_STDERR ? "inherit" : "ignore"] }));
  await until(async () => execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Zelvo$"], { env, stdio: ["ignore", "pipe", "ignore"] }).toString().trim(), "the window");
  // The page loaded and the toys running, as when a user presses F3.
  await sleep(4000);
  const got = JSON.parse(execFileSync(tool, ["Zelvo", String(presses)], { env }).toString());
  const f = (s) => (s ? `p50 ${s.p50.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms, max ${s.max.toFixed(1)} ms` : "none");
  console.log(`f3: F3 to hidden, ${got.hide?.n ?? 0} presses: ${f(got.hide)} (${((got.hide?.p50 ?? NaN) / (1000 / 60)).toFixed(2)} frames at p50)`);
  console.log(`f3: F3 to shown again: ${f(got.show)}${got.missed ? `; ${got.missed} presses had no effect within 2 s` : ""}`);
} finally {
  for (const p of procs.reverse()) p.kill();
  await sleep(500);
  xvfb.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}
