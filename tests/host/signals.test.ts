/**
 * A stop request ends the real host as a closed window does: exit status 0, and the
 * single-instance socket gone, so nothing stale is left for the next start.
 */
import { existsSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { findWindow, launchHost, startDesktop, until, type Desktop } from "./harness";

const APP_ID = "gg.zelvo.desktop.dev";
let desktop: Desktop;
beforeAll(async () => {
  desktop = await startDesktop();
});
afterAll(async () => {
  await desktop?.stop();
});

test.each(["SIGTERM", "SIGINT", "SIGHUP"] as const)("%s: exit 0, no socket left", async (signal) => {
  const socket = path.join(desktop.env.XDG_RUNTIME_DIR!, `${APP_ID}.sock`);
  const host = launchHost(desktop);
  try {
    await findWindow(desktop);
    await until(async () => existsSync(socket), "the instance socket");
    host.proc.kill(signal);
    expect(await host.exited, host.stderr()).toBe(0);
    expect(existsSync(socket)).toBe(false);
  } finally {
    host.stop();
  }
});
