// What the benchmarks that drive a real host share: waiting on a condition, a private X
// server, a throwaway HOME with its own XDG folders and no session bus, and a WebDriver
// session on a program, and what a window shows.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import path from "node:path";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(fn, what, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn().catch(() => undefined);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Xvfb picks a free display itself and tells it on fd 3.
export async function startXvfb() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  let fd3 = "";
  xvfb.stdio[3].on("data", (d) => (fd3 += String(d)));
  try {
    const n = await until(async () => (fd3.includes("\n") ? fd3.trim() : undefined), "Xvfb");
    return { display: `:${n}`, stop: () => xvfb.kill() };
  } catch (e) {
    xvfb.kill();
    throw e;
  }
}

// Makes the XDG folders under `home` and returns the environment of a program there.
export function userEnv(home, display) {
  for (const d of ["data", "cache", "config", "run"]) mkdirSync(path.join(home, d), { recursive: true, mode: 0o700 });
  return {
    PATH: process.env.PATH, DISPLAY: display, HOME: home, NO_AT_BRIDGE: "1", LANG: "C.UTF-8",
    XDG_DATA_HOME: path.join(home, "data"), XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"), XDG_RUNTIME_DIR: path.join(home, "run"),
    DBUS_SESSION_BUS_ADDRESS: "unix:path=" + path.join(home, "run", "no-bus"),
  };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Starts WebKitWebDriver in `env` and a session on `binary` (which must allow automation).
// `exec` runs a script in the page ("sync", or "async" with the callback as arguments[0]);
// `end` closes the session, `kill` stops the driver (and with it the program).
export async function webDriverSession(env, binary, args = []) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
  // what the driver and the host it started say on standard error (the host's own lines)
  let err = "";
  driver.stderr.on("data", (d) => (err = (err + String(d)).slice(-(1 << 20))));
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, url, body) => {
    const res = await fetch(base + url, { method, headers: { "content-type": "application/json" }, body: body && JSON.stringify(body) });
    const json = await res.json();
    if (!res.ok) throw new Error(`webdriver ${method} ${url}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  try {
    await until(async () => (await fetch(base + "/status")).ok, "WebKitWebDriver");
    const { sessionId } = await call("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } } },
    });
    const session = `/session/${sessionId}`;
    return {
      exec: (script, kind = "sync") => call("POST", `${session}/execute/${kind}`, { script, args: [] }),
      screenshot: () => call("GET", `${session}/screenshot`),
      // a program that already closed its window has ended the session itself
      end: () => call("DELETE", session).catch(() => {}),
      kill: () => driver.kill(),
      stderr: () => err,
      driverPid: driver.pid,
    };
  } catch (e) {
    driver.kill();
    throw e;
  }
}

// How many colours the middle of X window `id` shows (0 if it cannot be read): a first
// paint shows more than a plain background. Only the middle counts, so a browser's own
// toolbar is not taken for the page.
export function colours(env, id) {
  try {
    const png = execFileSync("import", ["-window", id, "png:-"], { env, maxBuffer: 1 << 26, stdio: ["ignore", "pipe", "ignore"] });
    return Number(execFileSync("convert", ["png:-", "-gravity", "center", "-crop", "480x310+0+0", "+repage", "-format", "%k", "info:"], { input: png }).toString());
  } catch {
    return 0;
  }
}

// The process tree under `pid` (its children, their children…).
export function children(pid) {
  const out = [];
  for (const p of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) out.push(Number(p), ...children(Number(p)));
    } catch {}
  }
  return out;
}

// PSS of the process and its children, in all and by program name, and their anonymous
// memory (heaps, GL buffers, JavaScript): PSS shares a library's pages among every
// process that maps them, other programs on the machine included, so its figure moves
// with what else runs; the anonymous part does not.
export function pssKiB(pid) {
  let total = 0;
  let anon = 0;
  const parts = {};
  for (const p of [pid, ...children(pid)]) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const kib = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1] ?? 0);
      const name = p === pid ? "main" : readFileSync(`/proc/${p}/comm`, "utf8").trim();
      total += kib("Pss");
      anon += kib("Anonymous");
      parts[name] = (parts[name] ?? 0) + kib("Pss");
    } catch {}
  }
  return { total, anon, parts };
}

// CPU time (user + system, every thread) of the processes, in seconds.
export function cpuSeconds(pids) {
  let ticks = 0;
  for (const p of pids) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8");
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(f[11]) + Number(f[12]);
    } catch {}
  }
  return ticks / 100; // USER_HZ on Linux
}
