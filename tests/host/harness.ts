/**
 * Drives the real host under a private X server: Xvfb, optionally openbox, a
 * throwaway HOME and XDG folders, and WebKitWebDriver for the web view.
 */
import { spawn, execFile, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
export const HOST = process.env.ZELVO_HOST ?? path.resolve("build/dev/zelvo");

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function until<T>(fn: () => Promise<T | undefined | null | false>, what: string, ms = 15_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn().catch(() => undefined);
    if (v) return v as T;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const a = s.address();
      const port = typeof a === "object" && a ? a.port : 0;
      s.close(() => resolve(port));
    });
  });
}

export interface Desktop {
  display: string;
  /** Environment for programs on this desktop: DISPLAY, HOME, XDG folders. */
  env: NodeJS.ProcessEnv;
  home: string;
  stop(): Promise<void>;
}

function kill(p: ChildProcess | undefined) {
  if (p && p.exitCode === null && p.signalCode === null) p.kill("SIGTERM");
}

/** A private X server (and window manager) with its own throwaway user folders. */
export async function startDesktop(opts: { wm?: boolean } = {}): Promise<Desktop> {
  // Xvfb picks a free display itself and tells us on fd 3, so parallel suites can't
  // collide on one number.
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  let fd3 = "";
  (xvfb.stdio[3] as NodeJS.ReadableStream).on("data", (d) => (fd3 += String(d)));
  const n = Number(await until(async () => (fd3.includes("\n") ? fd3.trim() : undefined), "Xvfb", 30_000));
  const display = `:${n}`;
  const home = mkdtempSync(path.join(tmpdir(), "zelvo-home-"));
  const runtime = path.join(home, "run");
  for (const d of ["data", "cache", "config", "run"]) mkdirSync(path.join(home, d), { mode: 0o700 });
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_RUNTIME_DIR: runtime,
    XDG_SESSION_TYPE: "x11",
    // No session bus: the host must cope, and nothing reaches a real keyring.
    DBUS_SESSION_BUS_ADDRESS: "unix:path=" + path.join(runtime, "no-bus"),
    NO_AT_BRIDGE: "1",
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    LIBGL_ALWAYS_SOFTWARE: "1",
  };
  let wm: ChildProcess | undefined;
  if (opts.wm) {
    wm = spawn("openbox", ["--sm-disable"], { env, stdio: ["ignore", "ignore", "pipe"] });
    let wmErr = "";
    wm.stderr?.on("data", (d) => (wmErr += String(d)));
    const started = wm;
    await until(
      async () => (await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env })).stdout.includes("window id"),
      "openbox",
      30_000,
    ).catch((e) => {
      throw new Error(`${(e as Error).message} on ${display} (exit ${started.exitCode}): ${wmErr.trim()}`);
    });
  }
  return {
    display,
    env,
    home,
    stop: async () => {
      kill(wm);
      kill(xvfb);
      await sleep(100);
      // Web processes may still be writing their caches for a moment; a leftover
      // temporary folder is no reason to fail a test.
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch {
        // left for the system's temporary-file cleaning
      }
    },
  };
}

/** Process ids below `pid`, read from /proc. */
export function descendants(pid: number | undefined): number[] {
  if (!pid) return [];
  const parent = new Map<number, number>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const out: number[] = [];
  const walk = (p: number) => {
    for (const [child, pp] of parent) {
      if (pp !== p) continue;
      out.push(child);
      walk(child);
    }
  };
  walk(pid);
  return out;
}

/** The web processes below `pid`, read from /proc. */
export function webProcesses(pid: number | undefined): number[] {
  const info = new Map<number, { parent: number; name: string }>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      info.set(Number(entry), { parent: Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]), name });
    } catch {
      // gone meanwhile
    }
  }
  const below = (p: number): boolean => {
    for (let q = info.get(p)?.parent; q; q = info.get(q)?.parent) if (q === pid) return true;
    return false;
  };
  return [...info].filter(([p, i]) => i.name.startsWith("WebKitWebProces") && below(p)).map(([p]) => p);
}

export interface HostProcess {
  proc: ChildProcess;
  exited: Promise<number | null>;
  stderr(): string;
  stop(): void;
}

export function launchHost(desktop: Desktop, args: string[] = [], env: NodeJS.ProcessEnv = {}): HostProcess {
  const proc = spawn(HOST, args, { env: { ...desktop.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  let err = "";
  proc.stderr?.on("data", (d) => (err += String(d)));
  proc.stdout?.resume();
  const exited = new Promise<number | null>((resolve) => proc.on("exit", (code) => resolve(code)));
  return { proc, exited, stderr: () => err, stop: () => kill(proc) };
}

export async function xdo(desktop: Desktop, ...args: string[]): Promise<string> {
  return (await run("xdotool", args, { env: desktop.env })).stdout.trim();
}

/** The visible top-level window called "Zelvo", once it is mapped. */
export function findWindow(desktop: Desktop, ms = 20_000): Promise<string> {
  return until(
    async () => (await xdo(desktop, "search", "--onlyvisible", "--name", "^Zelvo$")).split("\n")[0],
    "the Zelvo window",
    ms,
  );
}

export async function geometry(desktop: Desktop, id: string) {
  const out = await xdo(desktop, "getwindowgeometry", "--shell", id);
  const num = (k: string) => Number(new RegExp(`\\b${k}=(-?\\d+)`).exec(out)?.[1] ?? NaN);
  return { x: num("X"), y: num("Y"), width: num("WIDTH"), height: num("HEIGHT") };
}

export async function xprop(desktop: Desktop, id: string, prop: string): Promise<string> {
  return (await run("xprop", ["-id", id, prop], { env: desktop.env })).stdout.trim();
}

/** A WebKitWebDriver session that starts the host with the given arguments. */
export interface Driver {
  /** Runs `body` (an async function body) in the page; resolves with its value. */
  exec<T>(body: string, ...args: unknown[]): Promise<T>;
  /** What the driver and the host it started wrote to standard error so far. */
  stderr(): string;
  /** The web view as the user sees it, as PNG bytes. */
  screenshot(): Promise<Buffer>;
  /**
   * Real key presses into the page: each chord is a list of WebDriver key values
   * pressed in order and released in reverse (["\uE009", "a"] is Ctrl+A).
   */
  keys(...chords: string[][]): Promise<void>;
  close(): Promise<void>;
  /** The WebKitWebDriver process; the host it started is below it. */
  driverPid: number | undefined;
}

/** WebDriver key values. */
export const KEY = { ctrl: "\uE009", tab: "\uE004" } as const;

export async function driveHost(
  desktop: Desktop,
  args: string[] = [],
  env: NodeJS.ProcessEnv = {},
  binary = HOST,
): Promise<Driver> {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: { ...desktop.env, ...env },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let err = "";
  driver.stderr?.on("data", (d) => (err += String(d)));
  const base = `http://127.0.0.1:${port}`;
  const call = async (method: string, url: string, body?: unknown) => {
    const res = await fetch(base + url, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(60_000),
    });
    const json = (await res.json()) as { value: unknown };
    if (!res.ok) throw new Error(`webdriver ${method} ${url}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  await until(async () => (await fetch(base + "/status")).ok, "WebKitWebDriver");
  const session = (await call("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } } },
  })) as { sessionId: string };
  const id = session.sessionId;
  return {
    exec: async <T>(body: string, ...a: unknown[]) =>
      (await call("POST", `/session/${id}/execute/async`, {
        script: `const done = arguments[arguments.length - 1]; (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(done, (e) => done({ thrown: String(e) }));`,
        args: a,
      })) as T,
    stderr: () => err,
    driverPid: driver.pid,
    screenshot: async () => Buffer.from((await call("GET", `/session/${id}/screenshot`)) as string, "base64"),
    keys: async (...chords: string[][]) => {
      const actions = chords.flatMap((chord) => [
        ...chord.map((value) => ({ type: "keyDown", value })),
        ...[...chord].reverse().map((value) => ({ type: "keyUp", value })),
      ]);
      await call("POST", `/session/${id}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
      await call("DELETE", `/session/${id}/actions`);
    },
    close: async () => {
      const programs = descendants(driver.pid);
      await call("DELETE", `/session/${id}`).catch(() => undefined);
      kill(driver);
      // The driver's host must not outlive the test, whatever the session did.
      for (const pid of programs) {
        try {
          process.kill(pid, "SIGTERM");
        } catch {
          // already gone
        }
      }
    },
  };
}

/**
 * A private session bus with an unlocked throwaway gnome-keyring on it, wired into
 * the desktop's environment. Nothing touches a real keyring.
 */
export async function startKeyring(desktop: Desktop): Promise<() => Promise<void>> {
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
    env: desktop.env,
    stdio: ["ignore", "pipe", "ignore"],
  });
  let address = "";
  bus.stdout?.on("data", (d) => (address += String(d)));
  await until(async () => address.includes("\n"), "the session bus");
  desktop.env.DBUS_SESSION_BUS_ADDRESS = address.trim();
  // In the foreground, so this test owns the daemon and stops exactly it.
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: desktop.env,
    stdio: ["pipe", "ignore", "ignore"],
  });
  keyring.stdin?.end("throwaway");
  await run("gdbus", ["wait", "--session", "--timeout", "20", "org.freedesktop.secrets"], { env: desktop.env });
  return async () => {
    kill(keyring);
    kill(bus);
  };
}

/**
 * The development service on the port the development build talks to. Suites run side
 * by side and the port is fixed (and the service's socket allows a second listener on
 * it), so the service runs under a lock of this network namespace: a suite that finds
 * another's service running waits for it to stop, up to `waitMs`, instead of sharing it.
 */
export async function startDevService(args: string[] = [], waitMs = 240_000): Promise<{ base: string; stop(): void }> {
  const bin = process.env.ZELVO_DEVSERVICE ?? path.resolve("build/dev/devservice/zelvo-devservice");
  const netns = readlinkSync("/proc/self/ns/net").replace(/\D/g, "");
  const lock = path.join(tmpdir(), `zelvo-devservice-${netns}.lock`);
  // flock -F holds the lock and becomes the service itself, so stopping it frees both.
  const proc = spawn("flock", ["-F", lock, bin, "--port", "3000", "--quiet", ...args], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  proc.stdout?.on("data", (d) => (out += String(d)));
  proc.stderr?.on("data", (d) => (err += String(d)));
  await until(async () => out.includes("\n") || proc.exitCode !== null, "the development service", waitMs).catch((e) => {
    kill(proc);
    throw e;
  });
  if (proc.exitCode !== null) throw new Error(`the development service did not start: ${err.trim()}`);
  return { base: "http://127.0.0.1:3000", stop: () => kill(proc) };
}

/**
 * Makes a stand-in browser the desktop's default handler for web addresses; every
 * address it is asked to open is appended to the returned file.
 */
export function installFakeBrowser(desktop: Desktop): string {
  const apps = path.join(desktop.env.XDG_DATA_HOME!, "applications");
  mkdirSync(apps, { recursive: true });
  const log = path.join(desktop.home, "opened.txt");
  const script = path.join(desktop.home, "browser.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  writeFileSync(
    path.join(apps, "zelvo-test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  writeFileSync(
    path.join(desktop.env.XDG_CONFIG_HOME!, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=zelvo-test-browser.desktop\nx-scheme-handler/https=zelvo-test-browser.desktop\n",
  );
  return log;
}

/** What a suite that signs in needs: a desktop with a stand-in browser, a keyring and the development service. */
export interface SignInWorld {
  desktop: Desktop;
  service: { base: string; stop(): void };
  /** The file the stand-in browser appends every address it opens to. */
  opened: string;
  /** Stops all of it, the last-started first. */
  stop(): Promise<void>;
}

export async function startSignInWorld(serviceArgs: string[] = []): Promise<SignInWorld> {
  const desktop = await startDesktop({ wm: true });
  let stopKeyring: (() => Promise<void>) | undefined;
  try {
    const opened = installFakeBrowser(desktop);
    stopKeyring = await startKeyring(desktop);
    const service = await startDevService(serviceArgs);
    const keyring = stopKeyring;
    return {
      desktop,
      service,
      opened,
      stop: async () => {
        service.stop();
        await keyring();
        await desktop.stop();
      },
    };
  } catch (e) {
    // what did start goes again: a suite that fails to set up leaves nothing running
    await stopKeyring?.();
    await desktop.stop();
    throw e;
  }
}
