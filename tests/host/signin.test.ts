import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { afterAll, beforeAll, expect, test } from "vitest";
import { existsSync, readFileSync } from "node:fs";
import { driveHost, until, xdo, type Desktop, type Driver, startSignInWorld, type SignInWorld } from "./harness";

const run = promisify(execFile);

let world: SignInWorld;
let desktop: Desktop;
let service: SignInWorld["service"];
let opened: string;
beforeAll(async () => {
  world = await startSignInWorld(["--auto-approve-after", "0"]);
  ({ desktop, service, opened } = world);
});
afterAll(async () => {
  await world?.stop();
});

const text = (d: Driver) => d.exec<string>(`return document.body.innerText;`);

// Waits for a screen; on a timeout, says what the window and the service saw instead.
async function screen(d: Driver, pattern: RegExp, what: string, ms = 30_000) {
  try {
    await until(async () => pattern.test(await text(d)), what, ms);
  } catch (e) {
    const shown = await text(d).catch(() => "(no page)");
    const seen = await fetch(`${service.base}/_control/requests`)
      .then((r) => r.json())
      .catch(() => []);
    const log = (seen as { method: string; path: string; status: number }[]).map((r) => `${r.method} ${r.path} ${r.status}`);
    throw new Error(
      `${(e as Error).message}\nwindow shows: ${shown.replace(/\s+/g, " ").slice(0, 400)}\nservice saw: ${log.join(", ")}`,
      { cause: e },
    );
  }
}

// The whole way through the host: relay to the service, vault in the keyring, and
// the session surviving a restart.
test("signing in through the host lands on the dashboard and survives a restart", async () => {
  let driver = await driveHost(desktop);
  try {
    await screen(driver, /Se connecter avec Discord|Sign in with Discord/, "the sign-in screen");
    const paths = async () =>
      ((await (await fetch(`${service.base}/_control/requests`)).json()) as { path: string }[]).map((r) => r.path);
    const press = () =>
      driver.exec(`[...document.querySelectorAll("button")].find((b) => b.textContent.includes("Discord")).click();`);
    await press();
    // A press that lands while a busy machine is still laying out the screen can be
    // lost; press again rather than wait out the whole budget.
    await until(async () => (await paths()).includes("/api/desktop/login"), "the login request", 5_000).catch(press);
    await screen(driver, /Mes serveurs|My servers/, "the dashboard");

    // The approval page went to the desktop's browser, not into the window.
    const pages = existsSync(opened) ? readFileSync(opened, "utf8") : "";
    expect(pages).toMatch(/^http:\/\/localhost:3000\/desktop\?code=[A-Z0-9-]+\n$/);
    const stored = (
      await run("secret-tool", ["lookup", "service", "gg.zelvo.desktop.dev", "account", "session"], { env: desktop.env })
    ).stdout;
    expect(stored).toMatch(/^zlv_[A-Za-z0-9]+$/);
    // The servers view asks for its list as it appears.
    await until(async () => (await paths()).includes("/api/desktop/servers"), "the servers request");
    expect(await paths()).toEqual(
      expect.arrayContaining(["/api/desktop/login", "/api/desktop/token", "/api/desktop/me", "/api/desktop/servers"]),
    );
    // Quit as the title bar's close button does; the next launch must not find this run.
    await driver.exec(`setTimeout(() => window.__ZELVO__.invoke("window:close"), 100);`);
    await until(async () => !(await xdo(desktop, "search", "--name", "^Zelvo$").catch(() => "")), "the first run to end");
  } finally {
    await driver.close();
  }

  driver = await driveHost(desktop);
  try {
    await screen(driver, /Mes serveurs|My servers/, "the dashboard after a restart");
  } finally {
    await driver.close();
  }
});
