import { existsSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { descendants, driveHost, sleep, startDesktop, until, type Desktop, type Driver } from "./harness";

// These run on Xvfb, whose only GL is Mesa's software rasteriser: the case the warm-up is for.

let desktop: Desktop;
beforeAll(async () => {
  desktop = await startDesktop({ wm: true });
});
afterAll(async () => {
  await desktop?.stop();
});

const webProcesses = (d: Driver) =>
  descendants(d.driverPid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/stat`, "utf8").includes("(WebKitWebProces)");
    } catch {
      return false;
    }
  });

/** The page's view of the warm-up and the toys, polled until the toys are up; the most web processes seen meanwhile. */
async function toysUp(d: Driver, ms = 30_000) {
  let most = 0;
  const state = await until(
    async () => {
      most = Math.max(most, webProcesses(d).length);
      const s = await d.exec<{ warm: string | null; toys: string | null }>(
        `return { warm: window.__ZELVO_WARMUP__ ?? null, toys: document.documentElement.getAttribute("data-toys") }`,
      );
      return s.toys === "on" ? s : undefined;
    },
    "the toys",
    ms,
  );
  return { ...state, most };
}

const cacheDir = () => desktop.env.XDG_CACHE_HOME!;
const marker = () =>
  path.join(
    cacheDir(),
    readdirSync(cacheDir()).find((f) => f.startsWith("gg.zelvo"))!,
    "shader-warm-up",
  );
const mesaFiles = () => {
  const dir = path.join(cacheDir(), "mesa_shader_cache");
  if (!existsSync(dir)) return 0;
  let n = 0;
  const walk = (p: string) => {
    for (const e of readdirSync(p, { withFileTypes: true })) {
      if (e.isDirectory()) walk(path.join(p, e.name));
      else n++;
    }
  };
  walk(dir);
  return n;
};

describe("the first start's shader warm-up", () => {
  test("runs once in a second web process that then ends; the next start neither warms up nor waits", async () => {
    let d = await driveHost(desktop);
    try {
      const first = await toysUp(d);
      expect(first.most).toBe(2);
      // on a loaded machine the page may stop waiting first; the host still says when it is over
      if (first.warm !== "over")
        await until(async () => (await d.exec(`return window.__ZELVO_WARMUP__`)) === "over", "the warm-up's end", 10_000);
      // the hidden view's process is gone, only the page's own is left
      await until(async () => webProcesses(d).length === 1, "one web process", 10_000);
      expect(readFileSync(marker(), "utf8")).toMatch(/^[0-9a-f]{16}\n$/);
      expect(mesaFiles()).toBeGreaterThan(1);
      // the warm-up page had no bridge, and the page still has it
      expect(await d.exec(`return typeof (await window.__ZELVO__.invoke("app:version"))`)).toBe("string");
    } finally {
      await d.close();
    }
    await sleep(500);
    d = await driveHost(desktop);
    try {
      const second = await toysUp(d);
      expect(second).toEqual({ warm: null, toys: "on", most: 1 });
    } finally {
      await d.close();
    }
  });

  test.each([
    ["crash", "its web process ends as it starts"],
    ["stall", "its page never answers"],
  ])("that fails (%s: %s) still lets the toys draw, and leaves no process behind", async (setting) => {
    const d = await driveHost(desktop, [], { ZELVO_SHADER_WARMUP: setting });
    try {
      const started = Date.now();
      const up = await toysUp(d);
      // the page's own time limit at the latest, well before the host gives up on a stalled view
      expect(Date.now() - started).toBeLessThan(20_000);
      expect(up.toys).toBe("on");
      await until(async () => webProcesses(d).length === 1, "one web process", 15_000);
      // a process that ends before the page starts releases it before it ever waits
      expect(await d.exec(`return window.__ZELVO_WARMUP__ ?? "never held"`)).not.toBe("pending");
    } finally {
      await d.close();
    }
  });
});
