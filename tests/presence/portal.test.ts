/**
 * F3 on Wayland: the real host as a native Wayland client of Weston, asking for its
 * shortcut through Debian's xdg-desktop-portal on a private session bus, with a
 * test back-end of ours behind the portal (portal_backend.cpp).
 *
 * Weston runs on its X11 back-end inside a private Xvfb: its headless back-end has
 * no seat, so no window there can ever hold the keyboard focus, and the toggle
 * hides only the window the user is typing into. The host itself sees no X
 * display: GDK_BACKEND=wayland, DISPLAY unset, and Weston starts no Xwayland.
 */
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { driveHost, sleep, startDesktop, until, type Desktop, type Driver } from "../host/harness";

const run = promisify(execFile);
const BACKEND = process.env.ZELVO_PORTAL_BACKEND ?? path.resolve("build/dev/tests/presence/presence_portal_backend");
const PORTAL = "/usr/libexec/xdg-desktop-portal";
const GUARD_MS = 250;

let desktop: Desktop;
const procs: ChildProcess[] = [];
let driver: Driver | undefined;

function own(p: ChildProcess): ChildProcess {
  procs.push(p);
  return p;
}

/** Weston on the private X server; the returned environment is Wayland only. */
async function startWeston(x: Desktop): Promise<Desktop> {
  const socket = "wayland-zelvo";
  const weston = own(
    spawn(
      "weston",
      [
        "--backend=x11-backend.so",
        "--use-pixman",
        "--width=1280",
        "--height=800",
        `--socket=${socket}`,
        "--no-config",
        "--idle-time=0",
      ],
      {
        env: x.env,
        stdio: ["ignore", "ignore", "pipe"],
      },
    ),
  );
  let log = "";
  weston.stderr?.on("data", (d) => (log += String(d)));
  const sock = path.join(String(x.env.XDG_RUNTIME_DIR), socket);
  await until(async () => existsSync(sock) && log.includes("weston-desktop-shell"), "Weston", 30_000).catch((e) => {
    throw new Error(`${(e as Error).message}: ${log.trim()}`);
  });
  const { DISPLAY: _x, ...env } = x.env;
  return { ...x, env: { ...env, WAYLAND_DISPLAY: socket, GDK_BACKEND: "wayland", XDG_SESSION_TYPE: "wayland" } };
}

/** A private session bus for the desktop, optionally with the portal in front of a back-end. */
async function startBus(opts: { portal: boolean; backend?: string[] }): Promise<Backend | undefined> {
  const conf = path.join(desktop.home, "bus.conf");
  writeFileSync(
    conf,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${desktop.home}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n`,
  );
  const bus = own(
    spawn("dbus-daemon", [`--config-file=${conf}`, "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] }),
  );
  let address = "";
  bus.stdout?.on("data", (d) => (address += String(d)));
  await until(async () => address.includes("\n"), "the session bus");
  const portals = path.join(desktop.home, "portals");
  mkdirSync(portals, { recursive: true });
  Object.assign(desktop.env, {
    DBUS_SESSION_BUS_ADDRESS: address.trim(),
    XDG_CURRENT_DESKTOP: "zelvotest",
    XDG_DESKTOP_PORTAL_DIR: portals,
  });

  let backend: Backend | undefined;
  if (opts.backend) {
    backend = await startBackend(opts.backend);
    writeFileSync(
      path.join(portals, "zelvotest.portal"),
      "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.zelvotest\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=zelvotest\n",
    );
  }
  if (opts.portal) {
    own(spawn(PORTAL, [], { env: desktop.env, stdio: "ignore" }));
    await run("gdbus", ["wait", "--session", "--timeout", "20", "org.freedesktop.portal.Desktop"], { env: desktop.env });
  }
  return backend;
}

interface Backend {
  lines(): string[];
  /** Sends a command (activate ID, deactivate ID, change ID TRIGGER) and waits until the signal is out. */
  send(cmd: string): Promise<void>;
}

async function startBackend(args: string[]): Promise<Backend> {
  const p = own(spawn(BACKEND, args, { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] }));
  let out = "";
  p.stdout?.on("data", (d) => (out += String(d)));
  const lines = () => out.split("\n").filter(Boolean);
  await until(async () => lines().includes("ready"), "the portal back-end");
  return {
    lines,
    send: async (cmd) => {
      const sent = lines().filter((l) => l === "sent").length;
      p.stdin?.write(cmd + "\n");
      await until(async () => lines().filter((l) => l === "sent").length > sent, `"${cmd}" to go out`);
    },
  };
}

beforeEach(async () => {
  desktop = await startWeston(await startDesktop());
});
afterEach(async () => {
  await driver?.close();
  driver = undefined;
  for (const p of procs.splice(0).reverse()) if (p.exitCode === null && p.signalCode === null) p.kill("SIGTERM");
  await desktop?.stop();
});

/** The page's own view of its window: shown with the focus, or hidden. */
const state = () => driver!.exec<string>(`return document.visibilityState + (document.hasFocus() ? " focused" : "");`);
const f3Everywhere = () => driver!.exec<boolean>(`return await window.__ZELVO__.invoke("f3_everywhere");`);

async function startHost(): Promise<Driver> {
  driver = await driveHost(desktop);
  await until(
    async () => (await driver!.exec<number>(`return document.getElementById("root").childElementCount;`)) > 0,
    "the page to mount",
  );
  await until(async () => (await state()) === "visible focused", "the window to show with the focus", 20_000);
  return driver;
}

describe("F3 through the desktop portal on Wayland", () => {
  test("the host binds toggle; each Activated press toggles once, releases and repeats do not", async () => {
    // The desktop binds another key than the one asked for: the host reports the desktop's.
    const backend = (await startBus({ portal: true, backend: ["--trigger", "Ctrl+F3"] }))!;
    await startHost();
    expect(await driver!.exec(`return typeof window.__ZELVO__;`)).toBe("object");
    expect(backend.lines()).toContain("bind toggle Show or hide Zelvo|F3");
    await until(() => f3Everywhere(), "f3_everywhere to answer true");
    expect(driver!.stderr()).toContain("zelvo: system-wide shortcut bound by the desktop: Ctrl+F3\n");
    expect(driver!.stderr()).not.toContain("not available everywhere");

    await backend.send("activate toggle");
    await until(async () => (await state()) === "hidden", "Activated to hide the window");
    await backend.send("deactivate toggle");
    await sleep(GUARD_MS + 50);
    expect(await state()).toBe("hidden");

    // Held down: a repeat without a release, beyond the guard but within the host's
    // repeat window (1 s from the last press), is the same press. It goes out on the
    // press's own time, not after the window has shown, which a loaded machine delays.
    await backend.send("activate toggle");
    await sleep(GUARD_MS + 50);
    await backend.send("activate toggle");
    await until(async () => (await state()) === "visible focused", "a second Activated to show the window");
    await sleep(1_000);
    expect(await state()).toBe("visible focused");
    await backend.send("deactivate toggle");
    await backend.send("activate toggle");
    await until(async () => (await state()) === "hidden", "the next press to hide the window");

    // The user takes the key away in the desktop's settings.
    await backend.send("change toggle ");
    await until(async () => !(await f3Everywhere()), "f3_everywhere to answer false");
    expect(driver!.stderr()).toContain(
      "zelvo: F3 is not available everywhere: the desktop no longer binds a key to the shortcut\n",
    );
  });

  test.each([
    ["the back-end refuses", { portal: true, backend: ["--refuse"] }, "the shortcut was refused"],
    ["the portal has no global shortcuts", { portal: true }, "the desktop portal offers no global shortcuts"],
    ["no portal runs", { portal: false }, "no desktop portal runs on the session bus"],
  ])("when %s the host says so once, f3_everywhere answers false, and the window still shows", async (_what, opts, why) => {
    await startBus(opts);
    await startHost();
    const line = `zelvo: F3 is not available everywhere: ${why}\n`;
    await until(async () => driver!.stderr().includes(line), `the line "${line.trim()}"`);
    expect(driver!.stderr().split(line).length).toBe(2);
    expect(await f3Everywhere()).toBe(false);
    // F3 inside the focused window still works, through the page.
    await driver!.exec(`return await window.__ZELVO__.invoke("window_toggle");`);
    await until(async () => (await state()) === "hidden", "window_toggle to hide the window");
  });
});
