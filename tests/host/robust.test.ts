import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { HOST, driveHost, findWindow, startDesktop, until, type Desktop } from "./harness";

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

describe("the command bridge", () => {
  test("no page script sees the key, whatever built-ins it replaces; deep messages are refused", async () => {
    const driver = await driveHost(desktop);
    try {
      await until(async () => (await driver.exec<number>(`return document.getElementById("root").childElementCount;`)) > 0, "the page to mount");
      const r = await driver.exec<{ seen: string[]; version: unknown; unknown: unknown; deep: unknown; after: unknown }>(`
        const seen = [];
        const apply = Reflect.apply, stringify = JSON.stringify;
        const record = (xs) => {
          for (const x of xs) {
            try { seen.push(String(typeof x === "string" ? x : apply(stringify, JSON, [x]))); } catch { seen.push(String(x)); }
          }
        };
        const restore = [];
        const spy = (owner, name) => {
          const original = owner[name];
          try {
            owner[name] = function (...a) { record([this, ...a]); return apply(original, this, a); };
            restore.push(() => (owner[name] = original));
          } catch { /* not replaceable */ }
        };
        spy(JSON, "stringify"); spy(JSON, "parse"); spy(Promise.prototype, "then");
        spy(Function.prototype, "call"); spy(Function.prototype, "apply"); spy(Function.prototype, "bind");
        spy(Reflect, "apply"); spy(Object, "hasOwn"); spy(Object, "freeze"); spy(Object, "defineProperty");
        spy(window.webkit.messageHandlers.zelvo, "postMessage");
        Object.prototype.toJSON = function () {
          seen.push(Object.keys(this).join(",") + " " + Object.values(this).filter((v) => typeof v === "string").join(","));
          return this;
        };
        Object.defineProperty(Object.prototype, "ok", { set(v) { record([v]); }, configurable: true });
        const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
        const version = await settle(window.__ZELVO__.invoke("app:version"));
        const unknown = await settle(window.__ZELVO__.invoke("Token_get", { a: [1, 2] }));
        delete Object.prototype.toJSON;
        delete Object.prototype.ok;
        for (const undo of restore.reverse()) undo();
        // Deep nesting is refused before anything is read, so even an unkeyed message
        // that once crashed the host is answered.
        const deep = await window.webkit.messageHandlers.zelvo.postMessage("[".repeat(100000) + "]".repeat(100000));
        const after = await settle(window.__ZELVO__.invoke("app:version"));
        return { seen, version, unknown, deep, after };`);
      expect(r.version).toEqual({ ok: "0.2.3" });
      expect(r.unknown).toEqual({ err: "command Token_get not found" });
      expect(r.deep).toBe(JSON.stringify({ err: "invalid args: nested deeper than 64 levels" }));
      expect(r.after).toEqual({ ok: "0.2.3" });
      expect(r.seen.length).toBeGreaterThan(0);
      // The key is 64 hex digits; nothing the page's replacements saw holds it.
      for (const s of r.seen) expect(s).not.toMatch(/[0-9a-f]{64}/);
      expect(r.seen.join("\n")).not.toContain('"key"');
    } finally {
      await driver.close();
    }
  });
});
