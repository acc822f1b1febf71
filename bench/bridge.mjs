// Prints the command bridge's figures on a bare document of the development host:
// the round trip of one call at a time (median and 99th percentile) and the calls per
// second with 100 in flight. The command only answers ("not found" for a name no one
// registered), so the figures are the bridge's own: page script, WebKit's message
// handler, the host's dispatch and the reply posted back. Figures only.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
const host = path.join(root, "build/dev/zelvo");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  const home = mkdtempSync(path.join(tmpdir(), "zelvo-bench-bridge-"));
  for (const d of ["data", "cache", "config", "run"]) mkdirSync(path.join(home, d), { mode: 0o700 });
  const displayFile = path.join(home, "display");
  const xvfb = spawn("sh", ["-c", `exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"${displayFile}"`], {
    stdio: "ignore",
  });
  let display = "";
  for (let i = 0; i < 200 && !display; i++) {
    await sleep(25);
    try {
      display = readFileSync(displayFile, "utf8").trim();
    } catch {}
  }
  const env = {
    PATH: process.env.PATH, DISPLAY: `:${display}`, HOME: home, NO_AT_BRIDGE: "1",
    XDG_DATA_HOME: path.join(home, "data"), XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"), XDG_RUNTIME_DIR: path.join(home, "run"),
    DBUS_SESSION_BUS_ADDRESS: "unix:path=" + path.join(home, "run", "no-bus"),
  };
  const port = 40000 + Math.floor(Math.random() * 20000);
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, url, body) =>
    (await (await fetch(base + url, { method, headers: { "content-type": "application/json" }, body: body && JSON.stringify(body) })).json()).value;
  try {
    for (let i = 0; i < 200; i++) {
      try {
        if ((await fetch(base + "/status")).ok) break;
      } catch {}
      await sleep(25);
    }
    const { sessionId } = await call("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: host, args: ["--automation"] } } },
    });
    // A bare document of our origin (the style sheet), so nothing else runs on the page's thread.
    await call("POST", `/session/${sessionId}/execute/sync`, { script: `location.href = document.querySelector("link[rel=stylesheet]").href; return 1;`, args: [] });
    await sleep(1500);
    const r = await call("POST", `/session/${sessionId}/execute/async`, {
      script: `const done = arguments[0]; (async () => {
        const b = window.__ZELVO__, one = () => b.invoke("Zelvo_unknown").catch(() => {});
        for (let i = 0; i < 500; i++) await one();
        // The page's clock is coarse (about 1 ms), so calls are timed in blocks of 50 and
        // each block's mean stands for its calls.
        const times = [];
        for (let k = 0; k < 100; k++) {
          const t = performance.now();
          for (let i = 0; i < 50; i++) await one();
          times.push((performance.now() - t) / 50);
        }
        times.sort((a, b) => a - b);
        const total = 20000, inFlight = 100; let started = 0;
        const t0 = performance.now();
        const lane = async () => { while (started < total) { started++; await one(); } };
        await Promise.all(Array.from({ length: inFlight }, lane));
        const seconds = (performance.now() - t0) / 1000;
        return { p50: times[50], p99: times[98], mean: times.reduce((a, b) => a + b) / times.length, rate: total / seconds };
      })().then(done);`,
      args: [],
    });
    const us = (ms) => `${(ms * 1000).toFixed(0)} µs`;
    console.log(`bench: bridge round trip, one call at a time (100 blocks of 50): p50 ${us(r.p50)}, p99 ${us(r.p99)}, mean ${us(r.mean)} (target p50 ≤ 100 µs)`);
    console.log(`bench: bridge calls per second with 100 in flight (20000 calls): ${Math.round(r.rate)} (target ≥ 10000)`);
    await call("DELETE", `/session/${sessionId}`);
  } finally {
    driver.kill();
    xvfb.kill();
    await sleep(300);
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

main().catch((e) => {
  console.error("bench:", e.message);
  process.exit(1);
});
