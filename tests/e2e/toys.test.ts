import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { DIST, launch, SCREENSHOTS, serveDist, type StaticSite, type TestBrowser } from "./harness";

const MODULES = [/^\/assets\/three\.module-[\w-]+\.js$/, /^\/assets\/RoomEnvironment-[\w-]+\.js$/, /^\/assets\/models-[\w-]+\.js$/];

let site: StaticSite;
beforeAll(async () => {
  site = await serveDist();
  mkdirSync(SCREENSHOTS, { recursive: true });
});
afterAll(async () => {
  await site?.close();
});

const toysOn = (page: Page) => page.evaluate(() => document.documentElement.getAttribute("data-toys"));
/** The showcase's displayed anchor. */
const showcaseAnchor = (page: Page) => page.locator("[data-toy-drag] [data-toy-card]:visible").first();
const markOpacity = (anchor: Locator) => anchor.locator(".toy-fallback").evaluate((el) => getComputedStyle(el).opacity);

/**
 * Share of the anchor's pixels that look like a toy: near white or near the dark
 * material. The card behind is periwinkle, its shadow a darker violet.
 */
async function toyShare(page: Page, anchor: Locator): Promise<number> {
  // a clipped page shot: an element shot waits for animation frames, which a paused clock withholds
  const clip = await anchor.boundingBox();
  if (!clip) return 0;
  const png = (await page.screenshot({ clip })).toString("base64");
  return page.evaluate(async (data) => {
    const blob = await (await fetch(`data:image/png;base64,${data}`)).blob();
    const bitmap = await createImageBitmap(blob);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = canvas.getContext("2d")!;
    g.drawImage(bitmap, 0, 0);
    const px = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let hits = 0;
    for (let i = 0; i < px.length; i += 4) {
      const lo = Math.min(px[i]!, px[i + 1]!, px[i + 2]!);
      const hi = Math.max(px[i]!, px[i + 1]!, px[i + 2]!);
      if (lo > 215 || hi < 70) hits++;
    }
    return hits / (px.length / 4);
  }, png);
}

describe("with WebGL", () => {
  let tb: TestBrowser;
  beforeAll(async () => {
    tb = await launch();
  });
  afterAll(async () => {
    await tb?.close();
  });

  test("the main script carries none of the on-demand modules", () => {
    const html = readFileSync(path.join(DIST, "index.html"), "utf8");
    const main = /src="(\/assets\/index-[\w-]+\.js)"/.exec(html)?.[1];
    expect(main).toBeDefined();
    const code = readFileSync(path.join(DIST, main!), "utf8");
    // markers of three.js's own code and of the models
    expect(code.includes("THREE.WebGLRenderer")).toBe(false);
    expect(code.includes("..WWWWW...")).toBe(false);
    expect(/three\.module|RoomEnvironment|models-/.test(html)).toBe(false);
  });

  test("a mounting stage fetches three.js, then the room, then the models, and shows toys in place of the marks", async () => {
    const ctx = await tb.newContext();
    const page = await ctx.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    // hold three.js back to see the loading state and the one-after-the-other order
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    await page.route(/three\.module-/, async (route) => {
      await held;
      await route.continue();
    });
    const asked: number[] = [];
    page.on("request", (r) => {
      const n = MODULES.findIndex((m) => m.test(new URL(r.url()).pathname));
      if (n >= 0) asked.push(n);
    });
    const before = site.requests.length;
    await page.goto(site.origin + "/");
    const anchor = showcaseAnchor(page);
    await anchor.waitFor();
    // the pointer over the card holds the showcase on its first game; SwiftShader draws a
    // few frames a second, so this test runs on real time rather than a paused clock
    const card = await page.locator("[data-toy-drag]").first().boundingBox();
    await page.mouse.move(card!.x + card!.width / 2, card!.y + 10);
    await expect.poll(() => asked).toEqual([0]);
    expect(await toysOn(page)).toBeNull();
    expect(await markOpacity(anchor)).toBe("1");

    release();
    await expect.poll(() => toysOn(page), { timeout: 20_000 }).toBe("on");
    expect(asked).toEqual([0, 1, 2]);
    const served = site.requests.slice(before).filter((p) => MODULES.some((m) => m.test(p)));
    expect(served.map((p) => MODULES.findIndex((m) => m.test(p)))).toEqual([0, 1, 2]);

    await expect.poll(() => markOpacity(anchor), { timeout: 10_000 }).toBe("0");
    await expect.poll(() => toyShare(page, anchor), { timeout: 30_000 }).toBeGreaterThan(0.03);
    expect(await anchor.getAttribute("data-toy-card")).toBe("minecraft");
    await page.screenshot({ path: path.join(SCREENSHOTS, "toys-signin.png") });
    expect(errors).toEqual([]);
    await ctx.close();
  });
});

describe("without WebGL", () => {
  let tb: TestBrowser;
  beforeAll(async () => {
    tb = await launch({ webgl: false });
  });
  afterAll(async () => {
    await tb?.close();
  });

  test("the stage stops quietly: the marks stay and the showcase still works", async () => {
    const ctx = await tb.newContext();
    const page = await ctx.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.clock.install();
    const before = site.requests.length;
    await page.goto(site.origin + "/");
    const anchor = showcaseAnchor(page);
    await anchor.waitFor();
    // the stage gives up only after the models arrive
    await expect.poll(() => site.requests.slice(before).some((p) => MODULES[2]!.test(p))).toBe(true);
    await page.clock.runFor(500);
    expect(await toysOn(page)).toBeNull();
    expect(await markOpacity(anchor)).toBe("1");
    expect(await toyShare(page, anchor)).toBeGreaterThan(0.03); // the white mark itself

    const tabs = page.getByRole("tablist", { name: "Jeux" }).getByRole("tab");
    expect(await tabs.count()).toBe(5);
    await page.clock.runFor(3800);
    expect(await page.getByRole("tab", { selected: true }).innerText()).toBe("Counter-Strike 2");
    await tabs.nth(4).click();
    expect(await showcaseAnchor(page).getAttribute("data-toy-card")).toBe("palworld");
    await page.screenshot({ path: path.join(SCREENSHOTS, "toys-signin-nowebgl.png") });
    expect(errors).toEqual([]);
    await ctx.close();
  });
});
