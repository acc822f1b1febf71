import { execFile, spawn, spawnSync } from "node:child_process";
import path from "node:path";
import { promisify } from "node:util";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import {
  HOST,
  driveHost,
  findWindow,
  geometry,
  launchHost,
  sleep,
  startDesktop,
  until,
  xdo,
  xprop,
  type Desktop,
  type HostProcess,
} from "../host/harness";

const run = promisify(execFile);
const GRAB_F3 = process.env.ZELVO_GRAB_F3 ?? path.resolve("build/dev/tests/presence/presence_grab_f3");
// Toggles closer together than this act once.
const GUARD_MS = 250;

let desktop: Desktop;
let host: HostProcess | undefined;
beforeEach(async () => {
  desktop = await startDesktop({ wm: true });
});
afterEach(async () => {
  host?.stop();
  host = undefined;
  await desktop?.stop();
});

async function mapState(id: string): Promise<string> {
  const out = (await run("xwininfo", ["-id", id], { env: desktop.env })).stdout;
  return /Map State: (\w+)/.exec(out)?.[1] ?? "unknown";
}

const active = () => xdo(desktop, "getactivewindow").catch(() => "");
const shown = async (id: string) => (await mapState(id)) === "IsViewable" && (await active()) === id;
const hidden = async (id: string) => (await mapState(id)) === "IsUnMapped";

/** A launch of the executable while the instance runs; resolves when it exits. */
function launchAgain(args: string[], env: NodeJS.ProcessEnv = desktop.env) {
  return new Promise<{ code: number | null; stderr: string }>((resolve) => {
    const p = spawn(HOST, args, { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    p.stderr.on("data", (d) => (stderr += String(d)));
    p.on("exit", (code) => resolve({ code, stderr }));
  });
}

/** Starts the host and waits until its window is shown and has the focus. */
async function startHost(): Promise<string> {
  const started = launchHost(desktop);
  host = started;
  const id = await findWindow(desktop).catch((e: Error) => {
    throw new Error(`${e.message} (host exit ${started.proc.exitCode}; stderr: ${started.stderr().trim()})`);
  });
  await until(() => shown(id), "the window to have the focus");
  return id;
}

async function expectSize(id: string) {
  const g = await geometry(desktop, id);
  expect([g.width, g.height]).toEqual([960, 620]);
}

/** A helper X client that holds F3 until stopped. */
async function holdF3() {
  const p = spawn(GRAB_F3, [], { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
  await new Promise<void>((resolve, reject) => {
    p.stdout.on("data", (d) => String(d).includes("held") && resolve());
    p.on("exit", (code) => reject(new Error(`grab_f3 exited with ${code}`)));
  });
  return () => p.stdin.end();
}

describe("switches that need no window", () => {
  test("--version, --help and a bad use of them are answered without loading the GUI or its libraries", async () => {
    const cases: [string[], number, RegExp][] = [
      [["--version"], 0, /^Zelvo \d+\.\d+\.\d+/],
      [["--help"], 0, /^Usage: zelvo/],
      [["--version", "--toggle"], 2, /^$/],
    ];
    for (const [args, status, out] of cases) {
      // the dynamic loader names every library it maps: the GUI would bring GTK and WebKitGTK
      const r = spawnSync(HOST, args, { env: { ...desktop.env, LD_DEBUG: "libs" }, encoding: "utf8" });
      expect(r.status, args.join(" ")).toBe(status);
      expect(r.stdout).toMatch(out);
      expect(r.stderr).not.toMatch(/libgtk-3|libwebkit2gtk|\/proc\/self\/fd\//);
      if (status === 2) expect(r.stderr).toContain("Try 'zelvo --help'.");
    }
  });
});

describe("second launches", () => {
  test("--toggle hides the window the user looks at and shows it again; other launches never hide", async () => {
    const id = await startHost();

    expect(await launchAgain(["--toggle"])).toEqual({ code: 0, stderr: "" });
    await until(() => hidden(id), "the window to hide");

    await sleep(GUARD_MS);
    expect((await launchAgain(["--toggle"])).code).toBe(0);
    await until(() => shown(id), "the window to come back focused");
    await expectSize(id);

    for (const args of [[], ["--Toggle"], ["--toggle=1"], ["toggle"]]) {
      await sleep(GUARD_MS);
      expect((await launchAgain(args)).code).toBe(0);
      await sleep(GUARD_MS);
      expect(await shown(id), `after launch ${JSON.stringify(args)}`).toBe(true);
    }
    // A launch without the switch brings a hidden window back too.
    await sleep(GUARD_MS);
    await launchAgain(["--toggle"]);
    await until(() => hidden(id), "the window to hide");
    await launchAgain([]);
    await until(() => shown(id), "the window to come back focused");
    expect(host?.proc.exitCode).toBe(null);
  });

  test("a second launch exits with 0 and never opens a window of its own", async () => {
    const id = await startHost();
    const before = (await run("xprop", ["-root", "_NET_CLIENT_LIST"], { env: desktop.env })).stdout;
    // Without a display a window would be impossible: the launch still succeeds.
    const { DISPLAY: _display, ...headless } = desktop.env;
    expect(await launchAgain(["--toggle"], headless)).toEqual({ code: 0, stderr: "" });
    await sleep(GUARD_MS);
    expect(await launchAgain([])).toEqual({ code: 0, stderr: "" });
    // The reveal maps our window again; compare once the window manager has it back.
    await until(() => shown(id), "the window to come back");
    const after = (await run("xprop", ["-root", "_NET_CLIENT_LIST"], { env: desktop.env })).stdout;
    expect(after, `before: ${before}`).toBe(before);
  });

  test("a launch that finds the name taken but nobody answering exits with 0 without a window", async () => {
    // Holds the lock the way a running instance does, without listening.
    const lock = path.join(String(desktop.env.XDG_RUNTIME_DIR), "gg.zelvo.desktop.dev.lock");
    const holder = spawn("flock", [lock, "sleep", "30"], { env: desktop.env, stdio: "ignore" });
    try {
      await until(
        async () =>
          await run("flock", ["-n", lock, "true"]).then(
            () => false,
            () => true,
          ),
        "the lock to be held",
      );
      expect(await launchAgain([])).toEqual({ code: 0, stderr: "" });
      expect(await xdo(desktop, "search", "--name", "^Zelvo$").catch(() => "")).toBe("");
    } finally {
      holder.kill();
    }
  });

  test("a launch while the instance is ending, its lock held but nobody answering, becomes the instance", async () => {
    const lock = path.join(String(desktop.env.XDG_RUNTIME_DIR), "gg.zelvo.desktop.dev.lock");
    const holder = spawn("flock", [lock, "sleep", "0.6"], { env: desktop.env, stdio: "ignore" });
    await until(
      async () =>
        await run("flock", ["-n", lock, "true"]).then(
          () => false,
          () => true,
        ),
      "the lock to be held",
    );
    try {
      await startHost();
      expect(host?.proc.exitCode).toBe(null);
    } finally {
      holder.kill();
    }
  });
});

describe("F3 everywhere", () => {
  test("each press toggles once, a held key toggles once, and a minimised window comes back", async () => {
    const id = await startHost();

    await xdo(desktop, "key", "F3");
    await until(() => hidden(id), "F3 to hide the window");
    await sleep(GUARD_MS);
    await xdo(desktop, "key", "F3");
    await until(() => shown(id), "F3 to show the window");
    await expectSize(id);

    // Fast automatic repeats: unless they are dropped, a held key would toggle again.
    await run("xset", ["r", "on", "r", "rate", "150", "40"], { env: desktop.env });
    await sleep(GUARD_MS);
    await xdo(desktop, "keydown", "F3", "sleep", "0.9", "keyup", "F3");
    await sleep(GUARD_MS);
    expect(await hidden(id)).toBe(true);

    await sleep(GUARD_MS);
    await xdo(desktop, "key", "F3");
    await until(() => shown(id), "F3 to show the window");

    // Minimised through the window manager: F3 restores it instead of hiding it.
    await xdo(desktop, "windowminimize", id);
    await until(
      async () => (await xprop(desktop, id, "_NET_WM_STATE")).includes("_NET_WM_STATE_HIDDEN"),
      "the window to minimise",
    );
    await sleep(GUARD_MS);
    await xdo(desktop, "key", "F3");
    await until(() => shown(id), "F3 to restore the window");
    expect(await xprop(desktop, id, "_NET_WM_STATE")).not.toContain("_NET_WM_STATE_HIDDEN");
    await expectSize(id);
  });

  test("with F3 held by another program the host starts, says so once, and f3_everywhere answers false", async () => {
    const release = await holdF3();
    try {
      const id = await startHost();
      await expectSize(id);
      const line = "zelvo: F3 is not available everywhere: the key is already grabbed by another X client\n";
      expect(host?.stderr().split(line).length, host?.stderr()).toBe(2);
      host?.stop();
      await host?.exited;
      host = undefined;

      const driver = await driveHost(desktop);
      try {
        expect(await driver.exec(`return await window.__ZELVO__.invoke("f3_everywhere");`)).toBe(false);
      } finally {
        await driver.close();
      }
    } finally {
      release();
    }
  });

  test("f3_everywhere answers true when the grab succeeded, and window_toggle hides the focused window", async () => {
    const driver = await driveHost(desktop);
    try {
      const id = await findWindow(desktop);
      await until(() => shown(id), "the window to have the focus");
      expect(await driver.exec(`return await window.__ZELVO__.invoke("f3_everywhere");`)).toBe(true);
      expect(await driver.exec(`return await window.__ZELVO__.invoke("window_toggle");`)).toBe(null);
      await until(() => hidden(id), "window_toggle to hide the window");
    } finally {
      await driver.close();
    }
  });
});
