import { describe, expect, test } from "vitest";
import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import type { Page } from "playwright-core";
import { DIST, SCREENSHOTS, useSiteAndBrowser } from "./harness";

const SUBSETS = ["cyrillic-ext", "cyrillic", "greek-ext", "greek", "vietnamese", "latin-ext", "latin"];

const suite = useSiteAndBrowser();

async function open(reducedMotion: "reduce" | "no-preference" = "no-preference"): Promise<Page> {
  const ctx = await suite.tb.newContext({ reducedMotion });
  // no toy stage: it would set data-toys by itself in the middle of a fixture's checks
  await ctx.route(/\/assets\/three\.module-/, (route) => route.abort());
  const page = await ctx.newPage();
  await page.goto(suite.site.origin + "/");
  await page.waitForLoadState("load");
  return page;
}

/** Puts a fixture into the live document, under the built style sheet. */
async function fixture(page: Page, html: string) {
  await page.evaluate((h) => {
    const box = document.createElement("div");
    box.id = "fixture";
    box.style.cssText = "position:fixed;inset:0;z-index:100;background:#08080b;padding:16px";
    box.innerHTML = h;
    document.body.append(box);
  }, html);
}

describe("fonts", () => {
  test("seven subset files with hashed names, declared in order with ranges and swap", async () => {
    const assets = await readdir(path.join(DIST, "assets"));
    for (const s of SUBSETS) {
      expect(assets.filter((f) => new RegExp(`^inter-tight-${s}-wght-normal-[\\w-]+\\.woff2$`).test(f))).toHaveLength(1);
    }
    const cssFile = assets.find((f) => f.endsWith(".css"));
    const css = await readFile(path.join(DIST, "assets", cssFile!), "utf8");
    const faces = [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map((m) => m[1]!);
    expect(faces).toHaveLength(7);
    const order = faces.map((f) => /inter-tight-([a-z-]+?)-wght-normal/.exec(f)?.[1]);
    expect(order).toEqual(SUBSETS);
    for (const f of faces) {
      expect(f).toMatch(/font-family:\s*["']?Inter Tight Variable/);
      expect(f).toMatch(/font-display:\s*swap/);
      expect(f).toMatch(/font-weight:\s*100 900/);
      expect(f).toMatch(/unicode-range:\s*U\+/);
      expect(f).toMatch(/url\(\/assets\/inter-tight-[^)]+\.woff2\)/);
    }
  });

  test("UI text draws in the document's own Inter Tight, fetching only the latin file", async () => {
    const page = await open();
    await fixture(page, `<p style="font-size:20px">Déploiement… · 11,99 €</p>`);
    await page.evaluate(() => document.fonts.ready);
    await expect
      .poll(() => page.evaluate(() => [...document.fonts].filter((f) => f.status === "loaded").length))
      .toBeGreaterThan(0);
    const fetched = suite.site.requests.filter((r) => r.endsWith(".woff2"));
    expect(fetched.some((r) => r.includes("-latin-wght"))).toBe(true);
    expect(fetched.some((r) => /cyrillic|greek|vietnamese/.test(r))).toBe(false);
    // Debian's Chromium has no SF Compact faces, so the family in use is ours.
    expect(await page.evaluate(() => document.fonts.check('20px "Inter Tight Variable"', "Déploiement"))).toBe(true);
    await page.context().close();
  });
});

describe("page rules", () => {
  test("dark scheme, fixed window, default cursor", async () => {
    const page = await open();
    const s = await page.evaluate(() => {
      const b = getComputedStyle(document.body);
      const r = getComputedStyle(document.documentElement);
      return [r.colorScheme, b.overflow, b.fontWeight, b.cursor, b.color, b.marginTop, document.body.clientHeight];
    });
    expect(s).toEqual(["dark", "hidden", "300", "default", "rgb(244, 244, 248)", "0px", 620]);
    await page.screenshot({ path: path.join(SCREENSHOTS, "theme-document.png") });
    await page.context().close();
  });

  test("dragging selects nothing in body text, but selects a selectable address", async () => {
    const page = await open();
    await fixture(
      page,
      `<p id="plain" style="font-size:20px">Texte du corps de la page</p>
       <p id="addr" class="selectable" style="font-size:20px;margin-top:24px">mc.zelvo.gg:25565</p>`,
    );
    async function drag(id: string) {
      const box = (await page.locator(`#${id}`).boundingBox())!;
      await page.evaluate(() => window.getSelection()?.removeAllRanges());
      await page.mouse.move(box.x + 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2, { steps: 8 });
      await page.mouse.up();
      return page.evaluate(() => window.getSelection()?.toString() ?? "");
    }
    expect(await drag("plain")).toBe("");
    expect(await drag("addr")).toContain("zelvo.gg");
    await page.context().close();
  });

  test("keyboard focus draws the peri-300 outline; a mouse click does not", async () => {
    const page = await open();
    await fixture(page, `<button id="a">A</button><button id="b">B</button>`);
    const outline = (id: string) =>
      page.evaluate((i) => {
        const s = getComputedStyle(document.getElementById(i)!);
        return `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor} ${s.outlineOffset}`;
      }, id);
    await page.click("#a");
    expect((await outline("a")).startsWith("none")).toBe(true);
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("b");
    expect(await outline("b")).toBe("solid 2px rgb(160, 147, 255) 2px");
    await page.context().close();
  });
});

describe("motion", () => {
  const riseState = (page: Page) =>
    page.evaluate(() => {
      const s = getComputedStyle(document.querySelector("#fixture .rise")!);
      return { name: s.animationName, opacity: s.opacity };
    });

  test("a rising block waits invisibly through its delay", async () => {
    const page = await open("no-preference");
    await fixture(page, `<p class="rise" style="animation-delay:60s">x</p>`);
    expect(await riseState(page)).toEqual({ name: "rise", opacity: "0" });
    await page.context().close();
  });

  test("under reduced motion a rising block shows at once, while ping and pulse still run", async () => {
    const page = await open("reduce");
    await fixture(
      page,
      `<p class="rise" style="animation-delay:60s">x</p><span class="animate-ping"></span><span class="animate-pulse"></span>`,
    );
    expect(await riseState(page)).toEqual({ name: "none", opacity: "1" });
    const others = await page.evaluate(() =>
      [".animate-ping", ".animate-pulse"].map((q) => getComputedStyle(document.querySelector(`#fixture ${q}`)!).animationName),
    );
    expect(others).toEqual(["ping", "pulse"]);
    await page.context().close();
  });

  test("flat game marks hide while the toy stage runs and fade back when it stops", async () => {
    const page = await open();
    await fixture(page, `<span class="toy-fallback">mark</span>`);
    const opacity = () => page.evaluate(() => getComputedStyle(document.querySelector("#fixture .toy-fallback")!).opacity);
    expect(await opacity()).toBe("1");
    await page.evaluate(() => document.documentElement.setAttribute("data-toys", "on"));
    await expect.poll(opacity).toBe("0");
    await page.evaluate(() => document.documentElement.removeAttribute("data-toys"));
    expect(
      await page.evaluate(() => getComputedStyle(document.querySelector("#fixture .toy-fallback")!).transitionDuration),
    ).toBe("0.15s");
    await expect.poll(opacity).toBe("1");
    await page.context().close();
  });
});

describe("title bar", () => {
  test("pressing the brand or the empty bar moves the window; the F3 hint and buttons do not", async () => {
    const page = await open();
    const bar = page.locator("header[data-drag-region]").first();
    await bar.waitFor();
    expect((await bar.boundingBox())!.height).toBe(44);
    // The host's drag script, with a bridge that records, added after start so the
    // document itself stays in demo mode.
    const script = await readFile(path.resolve("src/scripts/drag_region.js"), "utf8");
    await page.evaluate((src) => {
      const w = window as unknown as { __calls: string[]; __ZELVO__: unknown };
      w.__calls = [];
      w.__ZELVO__ = { invoke: (cmd: string) => (w.__calls.push(cmd), Promise.resolve(null)) };
      new Function(src)();
    }, script);
    async function pressAt(x: number, y: number) {
      await page.evaluate(() => ((window as unknown as { __calls: string[] }).__calls = []));
      await page.mouse.click(x, y);
      return page.evaluate(() => (window as unknown as { __calls: string[] }).__calls);
    }
    const center = async (sel: string) => {
      const b = (await bar.locator(sel).first().boundingBox())!;
      return [b.x + b.width / 2, b.y + b.height / 2] as const;
    };
    const b = (await bar.boundingBox())!;
    expect(await pressAt(...(await center("svg")))).toEqual(["window:start_dragging"]);
    expect(await pressAt(b.x + b.width / 2, b.y + b.height / 2)).toEqual(["window:start_dragging"]);
    expect(await pressAt(...(await center("kbd")))).toEqual([]);
    expect(await pressAt(...(await center("button")))).toEqual([]);
    await page.screenshot({ path: path.join(SCREENSHOTS, "theme-title-bar.png"), clip: { x: 0, y: 0, width: 960, height: 60 } });
    await page.context().close();
  });
});
