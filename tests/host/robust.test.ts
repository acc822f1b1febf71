import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { HOST, findWindow, startDesktop, until, type Desktop } from "./harness";

let desktop: Desktop;
beforeAll(async () => {
  desktop = await startDesktop({ wm: true });
});
afterAll(async () => {
  await desktop?.stop();
});

// A private mount namespace lets a test put the data folder on a read-only or full
// file system; where that is not allowed, those tests cannot run.
const canMount = (() => {
  try {
    execFileSync("unshare", ["-m", "sh", "-c", "mount -t tmpfs -o size=64k none /mnt"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
})();

describe("local storage", () => {
  test.skipIf(!canMount)("a data folder that cannot keep settings is named once on stderr, with its real cause", async () => {
    const cases = [
      { mount: "-o ro,size=1m", then: "", cause: "Read-only file system" },
      { mount: "-o size=256k", then: 'head -c 1M /dev/zero > "$D/fill" 2>/dev/null;', cause: "No space left on device" },
    ];
    for (const c of cases) {
      const data = mkdtempSync(path.join(tmpdir(), "zelvo-data-"));
      const proc = spawn("unshare", ["-m", "sh", "-c", `mount -t tmpfs ${c.mount} none "$D" && ${c.then} exec "$HOST"`], {
        env: { ...desktop.env, D: data, HOST, XDG_DATA_HOME: data },
        stdio: ["ignore", "ignore", "pipe"],
      });
      let err = "";
      proc.stderr?.on("data", (d) => (err += String(d)));
      try {
        // The host still comes up; the loss is said, not silent.
        await findWindow(desktop);
        await until(async () => err.includes("settings will not be kept"), "the stderr line");
        const lines = err.split("\n").filter((l) => l.includes("settings will not be kept"));
        expect(lines).toHaveLength(1);
        expect(lines[0]).toContain(`${data}/gg.zelvo.desktop`);
        expect(lines[0]).toMatch(new RegExp(`: ${c.cause}$`));
      } finally {
        proc.kill("SIGTERM");
        await new Promise((r) => proc.once("exit", r));
      }
    }
  });
});
