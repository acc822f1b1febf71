import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { driveHost, findWindow, geometry, sleep, startDesktop, until, xdo, type Desktop, type Driver } from "../host/harness";

let desktop: Desktop;
let driver: Driver;
let id: string;

beforeAll(async () => {
  desktop = await startDesktop({ wm: true });
  driver = await driveHost(desktop);
  id = await findWindow(desktop);
  // A bar in the page's top left corner that moves the window, with a button in it.
  await driver.exec(`
    const bar = document.createElement("div");
    bar.setAttribute("data-drag-region", "deep");
    bar.style.cssText = "position:fixed;left:0;top:0;width:400px;height:60px;z-index:2147483647;background:#345";
    const button = document.createElement("button");
    button.textContent = "–";
    button.style.cssText = "position:absolute;left:300px;top:10px;width:60px;height:40px";
    bar.appendChild(button);
    document.body.appendChild(bar);
    window.__presses = [];
    button.addEventListener("mousedown", () => window.__presses.push("button"));
    window.addEventListener("mousedown", () => window.__downs++, true);
    return true;`);
});

afterAll(async () => {
  await driver?.close();
  await desktop?.stop();
});

// Presses the primary button at (x, y) of the window, moves the pointer in steps of
// 10, 10 and lets go; returns how far the pointer went. The press travels through the
// page and back to the host before the move begins, which a busy machine delays by more
// than a few steps: the moves start once the page has the press, and with `untilMoved`
// they go on (up to 40 steps) until the window follows, then five more.
async function pressAndMove(x: number, y: number, untilMoved = false): Promise<number> {
  const g = await geometry(desktop, id);
  await driver.exec(`window.__downs = 0; return true;`);
  await xdo(desktop, "mousemove", String(g.x + x), String(g.y + y));
  await sleep(100);
  await xdo(desktop, "mousedown", "1");
  await until(() => driver.exec<boolean>(`return window.__downs > 0;`), "the page to see the press");
  let steps = 0;
  let left = untilMoved ? 5 : 10;
  let moved = !untilMoved;
  while (left > 0 && steps < 45) {
    await xdo(desktop, "mousemove_relative", "--", "10", "10");
    steps++;
    await sleep(80);
    if (!moved) {
      const now = await geometry(desktop, id);
      moved = now.x !== g.x || now.y !== g.y;
    }
    if (moved) left--;
  }
  await xdo(desktop, "mouseup", "1");
  await sleep(300);
  return steps * 10;
}

describe("drag regions in the real window", () => {
  // First, while no move has happened yet: right after a move ends, the next press
  // can be lost under openbox (left to the window layer).
  test("a press on a button inside the region does not move it", async () => {
    const before = await geometry(desktop, id);
    await pressAndMove(330, 30);
    expect(await driver.exec<string[]>("return window.__presses;")).toEqual(["button"]);
    expect(await geometry(desktop, id)).toEqual(before);
  });

  test("a press on the region followed by a pointer move moves the window", async () => {
    const before = await geometry(desktop, id);
    const went = await pressAndMove(100, 30, true);
    const after = await until(async () => {
      const g = await geometry(desktop, id);
      return g.x !== before.x || g.y !== before.y ? g : null;
    }, "the window to move");
    // Only the steps after the move began count, and the screen's edge may stop it.
    expect(after.x - before.x).toBeGreaterThan(0);
    expect(after.x - before.x).toBeLessThanOrEqual(went);
    expect(after.y - before.y).toBeGreaterThan(0);
    expect([after.width, after.height]).toEqual([960, 620]);
  });
});

describe("the UI's way out, wired in the real host", () => {
  test("version, relay and opener answer through the bridge, and refuse outside their scopes", async () => {
    const answers = await driver.exec<Record<string, unknown>>(`
      const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
      const z = window.__ZELVO__;
      return {
        version: await settle(z.invoke("app:version")),
        lookalike: await settle(z.invoke("relay:fetch", { request: { method: "GET", url: "https://zelvo.gg@evil.example/api/desktop/me" } })),
        home: await settle(z.invoke("relay:fetch", { request: { method: "GET", url: "http://localhost:3000/" } })),
        badArgs: await settle(z.invoke("relay:fetch", { request: { method: "GET" } })),
        unused: await settle(z.invoke("relay:fetch_send", {})),
        elsewhere: await settle(z.invoke("opener:open_url", { url: "https://evil.example/" })),
      };`);
    expect(answers).toEqual({
      version: { ok: "0.2.3" },
      lookalike: { err: "url not allowed on the configured scope: https://zelvo.gg@evil.example/api/desktop/me" },
      home: { err: "url not allowed on the configured scope: http://localhost:3000/" },
      badArgs: { err: "invalid args `request` for command `relay:fetch`: `url` must be a string" },
      unused: { err: "not implemented" },
      elsewhere: { err: "Not allowed to open url https://evil.example/" },
    });
  });
});
