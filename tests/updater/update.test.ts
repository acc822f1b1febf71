/**
 * Updates and restarts of the real host: a per-user install in a throwaway HOME offers the
 * development service's newer release in its banner, updates itself from it when the
 * banner's button is pressed, and comes back as the new version, still signed in; a
 * tampered release is never installed; a restart hands the single instance over.
 */
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, realpathSync, writeFileSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, expect, test } from "vitest";
import {
  HOST,
  driveHost,
  findWindow,
  launchHost,
  startDesktop,
  startDevService,
  startKeyring,
  until,
  type Desktop,
  type Driver,
} from "../host/harness";

const run = promisify(execFile);
const NEXT = process.env.ZELVO_HOST_NEXT ?? path.resolve("build/dev/zelvo-next");

let desktop: Desktop;
let stopKeyring: () => Promise<void>;
let service: { base: string; stop(): void };
beforeAll(async () => {
  desktop = await startDesktop();
  stopKeyring = await startKeyring(desktop);
  service = await startDevService();
});
afterAll(async () => {
  for (const pid of [...programs(HOST), ...programs(path.join(versions(), "0.3.0/zelvo"))]) stop(pid);
  service?.stop();
  await stopKeyring?.();
  await desktop?.stop();
});

const versions = () => path.join(desktop.env.XDG_DATA_HOME!, "gg.zelvo.desktop.dev", "versions");

/**
 * Runs of `file` on this test's desktop, one process each: the entry, not the GUI it
 * runs in a child of its own. Other suites run the same executable at the same time,
 * each under its own HOME, so the HOME tells ours apart.
 */
function programs(file: string): number[] {
  const out: number[] = [];
  const home = `HOME=${desktop.home}`;
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== file) continue;
      if (readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(home)) out.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  const parent = (pid: number) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    } catch {
      return 0;
    }
  };
  return out.filter((p) => !out.includes(parent(p)));
}
const cmdline = (pid: number) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
  } catch {
    return [];
  }
};
const alive = (pid: number) => existsSync(`/proc/${pid}`) && !readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");
function stop(pid: number) {
  try {
    process.kill(pid, "SIGTERM");
  } catch {
    // already gone
  }
}

/** A stand-in for the program that WebKitWebDriver starts, noting the program's exit status. */
function recordingExit(program: string, name: string): { binary: string; status: () => string | undefined } {
  const file = path.join(desktop.home, `${name}.status`);
  const binary = path.join(desktop.home, `${name}.sh`);
  writeFileSync(binary, `#!/bin/sh\n'${program}' "$@"\necho $? > '${file}'\n`, { mode: 0o755 });
  return { binary, status: () => (existsSync(file) ? readFileSync(file, "utf8").trim() || undefined : undefined) };
}

const invoke = <T>(d: Driver, cmd: string, args: object = {}) =>
  d.exec<T>(`return await window.__ZELVO__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)});`);
const pageText = (d: Driver) => d.exec<string>(`return document.body.innerText;`);
/** The update banner's text, or null while it is absent. */
const banner = (d: Driver) =>
  d.exec<string | null>(`const b = document.querySelector("[data-update-banner]"); return b ? b.textContent : null;`);
/** The account view's update status line once it reads `step`, else null. */
const updateStatus = (d: Driver, step: string) =>
  d.exec<string | null>(`const s = document.querySelector('[data-update-status="${step}"]'); return s ? s.textContent : null;`);

async function publish(release: object) {
  const res = await fetch(`${service.base}/_control/publish`, {
    method: "POST",
    body: JSON.stringify({ target: "linux", arch: "x86_64", bundle_type: "local", ...release }),
  });
  expect(res.status, await res.clone().text()).toBe(200);
}

test("restart: the new process is the primary instance, and a second launch hands over to it", async () => {
  const wrapped = recordingExit(HOST, "restart");
  const driver = await driveHost(desktop, [], {}, wrapped.binary);
  let next: number | undefined;
  try {
    await until(async () => (await pageText(driver)).length > 0, "the page");
    const [old] = programs(HOST);
    await driver.exec(`setTimeout(() => window.__ZELVO__.invoke("restart:restart"), 50); return true;`);
    await until(async () => wrapped.status(), "the old process to end");
    expect(wrapped.status()).toBe("0");
    next = await until(async () => programs(HOST).find((p) => p !== old), "the restarted process");
    await findWindow(desktop);
    const second = launchHost(desktop, []);
    expect(await second.exited).toBe(0);
    expect(alive(next)).toBe(true);
    expect(programs(HOST)).toEqual([next]);
  } finally {
    await driver.close();
    if (next) stop(next);
  }
});

test("an update from the development service installs the newer version and keeps the session", async () => {
  await run(HOST, ["--install"], { env: desktop.env });
  const bin = path.join(desktop.home, ".local", "bin", "zelvo");
  expect(realpathSync(bin)).toBe(path.join(versions(), "0.2.3", "zelvo"));
  // Signed in: a token of the service in the keyring.
  const { access_token: token } = (await (await fetch(`${service.base}/_control/tokens`, { method: "POST" })).json()) as {
    access_token: string;
  };
  const store = execFile(
    "secret-tool",
    ["store", "--label=Zelvo session token", "service", "gg.zelvo.desktop.dev", "account", "session"],
    { env: desktop.env },
  );
  store.stdin?.end(token);
  await new Promise((resolve) => store.on("exit", resolve));
  await publish({ file: NEXT, version: "0.3.0" });

  // A temporary folder of this test's own, with a download folder an earlier run left.
  const tmp = path.join(desktop.home, "tmp");
  mkdirSync(path.join(tmp, "zelvo-update-Stale1"), { recursive: true, mode: 0o700 });
  writeFileSync(path.join(tmp, "zelvo-update-Stale1", "update"), "half a download");
  const downloads = () => readdirSync(tmp).filter((n) => n.startsWith("zelvo-update-"));
  const wrapped = recordingExit(bin, "update");
  let driver = await driveHost(desktop, [], { TMPDIR: tmp }, wrapped.binary);
  const installed = path.join(versions(), "0.3.0", "zelvo");
  let next: number | undefined;
  try {
    await until(async () => /Mes serveurs|My servers/.test(await pageText(driver)), "the dashboard", 30_000);
    // The run that owns the single instance clears what earlier runs left.
    expect(downloads()).toEqual([]);
    const update = await invoke<{ rid: number; version: string; currentVersion: string }>(driver, "updater:check");
    expect(update).toMatchObject({ version: "0.3.0", currentVersion: "0.2.3" });
    // The page's own check at start offers the release in the navigation column, unasked.
    expect(await until(async () => banner(driver), "the update banner", 30_000)).toMatch(
      /^Version 0\.3\.0 (disponible|is out)(Mettre à jour|Update)$/,
    );
    // Its button runs the install of the release that check found.
    await driver.exec(`document.querySelector("nav [data-update-banner] button").click(); return true;`);
    await until(async () => wrapped.status(), "the old version to end", 60_000);
    expect(wrapped.status()).toBe("0");
    // The old version removed its download before it handed over.
    expect(downloads()).toEqual([]);
    // The new version installs itself (the link moves), then runs as the program.
    await until(async () => realpathSync(bin) === installed, "the link to the new version", 30_000);
    next = await until(
      async () => programs(installed).find((p) => !cmdline(p).includes("--install")),
      "the new version to run",
      30_000,
    );
    await findWindow(desktop);
  } finally {
    await driver.close();
    if (next) stop(next);
  }
  await until(async () => next === undefined || !alive(next), "the new version to end");

  // The installed program, started again: the new version, with the same session.
  driver = await driveHost(desktop, [], {}, bin);
  try {
    expect(await invoke(driver, "app:version")).toBe("0.3.0");
    expect(await invoke(driver, "token_get")).toBe(token);
    await until(async () => /Mes serveurs|My servers/.test(await pageText(driver)), "the dashboard of the new version", 30_000);
    // Nothing newer is published: the account view's check says so, and no banner shows.
    await driver.exec(
      `[...document.querySelectorAll("nav button")].find((b) => /Compte|Account/.test(b.textContent)).click(); return true;`,
    );
    await until(
      async () => driver.exec<boolean>(`return !!document.querySelector("[data-update-status], [data-testid=app-version]");`),
      "the account view",
    );
    await driver.exec(
      `[...document.querySelectorAll("main button")].find((b) => /Rechercher les mises à jour|Check for updates/.test(b.textContent)).click(); return true;`,
    );
    expect(await until(async () => updateStatus(driver, "uptodate"), "the manual check", 30_000)).toMatch(
      /^(À jour|Up to date)$/,
    );
    expect(await banner(driver)).toBeNull();

    // A release whose bytes differ from what was signed is refused; nothing changes.
    await publish({ file: NEXT, version: "0.4.0", tamper: true, content_length: false });
    const tampered = await invoke<{ rid: number; version: string }>(driver, "updater:check");
    expect(tampered.version).toBe("0.4.0");
    const events = await driver.exec<{ event: string }[]>(
      `const seen = [];
       const c = window.__ZELVO__.channel((m) => seen.push(m));
       await window.__ZELVO__.invoke("updater:download_and_install", { rid: ${tampered.rid}, onEvent: c }).catch((e) => seen.push({ event: "rejected: " + e }));
       return seen;`,
    );
    expect(events[0]).toEqual({ event: "Started", data: { contentLength: null } });
    expect(events.at(-2)).toEqual({ event: "Finished" });
    expect(events.at(-1)?.event).toBe("rejected: the update's signature does not match its bytes");
    expect(events.slice(1, -2).every((e) => e.event === "Progress")).toBe(true);
    expect(await invoke(driver, "app:version")).toBe("0.3.0");
    expect(existsSync(path.join(versions(), "0.4.0"))).toBe(false);
    expect(realpathSync(bin)).toBe(installed);
  } finally {
    await driver.close();
  }
});
