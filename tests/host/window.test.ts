import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { driveHost, findWindow, geometry, launchHost, startDesktop, until, xdo, xprop, type Desktop } from "./harness";

let desktop: Desktop;
beforeAll(async () => {
  desktop = await startDesktop({ wm: true });
});
afterAll(async () => {
  await desktop?.stop();
});

describe("the main window", () => {
  test("appears centred at 960 × 620 without a frame, and closing it ends the run with 0", async () => {
    const host = launchHost(desktop);
    try {
      const id = await findWindow(desktop);
      const g = await geometry(desktop, id);
      expect([g.width, g.height]).toEqual([960, 620]);
      expect([g.x, g.y]).toEqual([(1280 - 960) / 2, (800 - 620) / 2]);
      // openbox draws no frame around an undecorated window.
      expect(await xprop(desktop, id, "_NET_FRAME_EXTENTS")).toMatch(/= 0, 0, 0, 0$/);
      // The brand icon compiled into the executable is the window's icon.
      expect(await xprop(desktop, id, "_NET_WM_ICON")).toMatch(/_NET_WM_ICON\(CARDINAL\) =\s+Icon \(128 x 128\)/);
      // The class ties the window to its desktop entry (StartupWMClass) and icon.
      expect(await xprop(desktop, id, "WM_CLASS")).toBe('WM_CLASS(STRING) = "gg.zelvo.desktop.dev", "gg.zelvo.desktop.dev"');
      await xdo(desktop, "windowactivate", "--sync", id);
      await xdo(desktop, "key", "alt+F4");
      expect(await host.exited).toBe(0);
    } finally {
      host.stop();
    }
  });
});

describe("the command bridge", () => {
  test("the page ran and reaches the host; names and grants are checked", async () => {
    const driver = await driveHost(desktop);
    try {
      // The main script mounts the root as soon as it has loaded.
      await until(
        async () => (await driver.exec<number>(`return document.getElementById("root").childElementCount;`)) > 0,
        "the page to mount",
      );
      const page = await driver.exec<{ bridge: string; origin: string; styled: boolean }>(
        `const sheet = [...document.styleSheets].find((s) => s.href);
         return { bridge: typeof window.__ZELVO__, origin: location.origin, styled: sheet ? sheet.cssRules.length > 0 : false };`,
      );
      // The style sheet must arrive as a style sheet: a wrong content type leaves it empty.
      expect(page).toEqual({ bridge: "object", origin: "zelvo://localhost", styled: true });

      const answers = await driver.exec<Record<string, unknown>>(`
        const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
        return {
          unknown: await settle(window.__ZELVO__.invoke("Token_get")),
          register: await settle(window.__ZELVO__.invoke("shortcut:register", { shortcut: "F4" })),
          stranger: await settle(window.__ZELVO__.invoke("fs:read_file", { path: "/etc/passwd" })),
          forged: await settle(window.webkit.messageHandlers.zelvo.postMessage(JSON.stringify({ key: "guess", cmd: "token_get", args: {} })).then((r) => JSON.parse(r))),
        };`);
      expect(answers.unknown).toEqual({ err: "command Token_get not found" });
      expect(answers.register).toEqual({ err: "shortcut:register not allowed" });
      expect(answers.stranger).toEqual({ err: "fs:read_file not allowed" });
      expect(answers.forged).toEqual({ ok: { err: "bridge refused: not the application's document" } });

      // The content policy holds: only our own scripts, images from ourselves, data
      // addresses and the sign-in provider's picture host.
      const blocked = await driver.exec<string[]>(`
        const seen = [];
        document.addEventListener("securitypolicyviolation", (e) => seen.push(e.effectiveDirective + " " + e.blockedURI));
        for (const src of ["http://127.0.0.1:9/x.png", "https://cdn.discordapp.com/avatars/x.png"]) {
          const img = document.createElement("img"); img.src = src; document.body.appendChild(img);
        }
        const s = document.createElement("script"); s.textContent = "window.__inline = 1"; document.body.appendChild(s);
        // Reports come asynchronously: wait for both, or give up after 10 s.
        for (let i = 0; i < 200 && seen.length < 2; i++) await new Promise((r) => setTimeout(r, 50));
        await new Promise((r) => setTimeout(r, 200));
        return seen.concat(window.__inline ? ["inline script ran"] : []);`);
      expect(blocked.sort()).toEqual(["img-src http://127.0.0.1:9/x.png", "script-src-elem inline"]);

      // Navigating away is refused: the window keeps the application's document.
      const after = await driver.exec<string>(`
        location.href = "https://example.invalid/";
        await new Promise((r) => setTimeout(r, 500));
        window.open("https://example.invalid/popup");
        await new Promise((r) => setTimeout(r, 300));
        return location.origin;`);
      expect(after).toBe("zelvo://localhost");
    } finally {
      await driver.close();
    }
  });
});
