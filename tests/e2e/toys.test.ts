import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import type { BrowserContext, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { DIST, launch, SCREENSHOTS, serveDist, type StaticSite, type TestBrowser } from "./harness";

const MODULES = [/^\/assets\/three\.module-[\w-]+\.js$/, /^\/assets\/models-[\w-]+\.js$/, /^\/assets\/room-env-[\w-]+\.bin$/];
/** Only fetched when the environment map made ahead of time cannot be had. */
const ROOM_SCENE = /^\/assets\/RoomEnvironment-[\w-]+\.js$/;

// The development build's service origin; nothing listens there, so its pages are stubbed.
const SERVICE = "http://localhost:3000";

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

async function stubService(ctx: BrowserContext) {
  await ctx.route(`${SERVICE}/**`, (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<p>service</p>" }));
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

  test("a mounting stage fetches three.js, then the models, then the environment map (not the room scene), and shows toys in place of the marks", async () => {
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
    expect(site.requests.slice(before).filter((p) => ROOM_SCENE.test(p))).toEqual([]);

    await expect.poll(() => markOpacity(anchor), { timeout: 10_000 }).toBe("0");
    await expect.poll(() => toyShare(page, anchor), { timeout: 30_000 }).toBeGreaterThan(0.03);
    expect(await anchor.getAttribute("data-toy-card")).toBe("minecraft");
    await page.screenshot({ path: path.join(SCREENSHOTS, "toys-signin.png") });
    expect(errors).toEqual([]);
    await ctx.close();
  });
  test("leaving the sign-in screen stops its stage and frees its context; the dashboard starts its own", async () => {
    const ctx = await tb.newContext({ reducedMotion: "reduce" });
    await stubService(ctx);
    await ctx.addInitScript(() => {
      const contexts: WebGLRenderingContext[] = [];
      (window as unknown as { __gl: WebGLRenderingContext[] }).__gl = contexts;
      const get = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, type: string, ...rest: unknown[]) {
        const c = (get as (...a: unknown[]) => unknown).call(this, type, ...rest);
        if (c && type.startsWith("webgl")) contexts.push(c as WebGLRenderingContext);
        return c;
      } as typeof get;
    });
    const page = await ctx.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(site.origin + "/");
    await expect.poll(() => toysOn(page), { timeout: 20_000 }).toBe("on");
    const lost = () =>
      page.evaluate(() => (window as unknown as { __gl: WebGLRenderingContext[] }).__gl.map((c) => c.isContextLost()));
    expect(await lost()).toEqual([false]);

    await page.getByRole("button", { name: "Se connecter avec Discord" }).click();
    // the demo service approves after a few polls
    await page.getByRole("navigation").waitFor({ timeout: 30_000 });
    await expect.poll(lost, { timeout: 20_000 }).toEqual([true, false]);
    // the new stage compiles its shaders before it shows, a few tasks after its context
    await expect.poll(() => toysOn(page), { timeout: 20_000 }).toBe("on");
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

  test("the stage stops quietly: the marks stay, the showcase and the sign-in still work", async () => {
    const ctx = await tb.newContext();
    await stubService(ctx);
    const page = await ctx.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.clock.install();
    const before = site.requests.length;
    await page.goto(site.origin + "/");
    const anchor = showcaseAnchor(page);
    await anchor.waitFor();
    // the stage gives up only after the models arrive
    await expect.poll(() => site.requests.slice(before).some((p) => MODULES[1]!.test(p))).toBe(true);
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

    await page.getByRole("button", { name: "Se connecter avec Discord" }).click();
    await page.getByRole("heading", { level: 1, name: "Valide dans ton navigateur." }).waitFor();
    await page.clock.runFor(15_000);
    await page.getByRole("navigation").waitFor();
    expect(await toysOn(page)).toBeNull();
    // the dashboard's own anchors show their marks
    const marks = page.locator("main [data-toy-card]:visible .toy-fallback");
    await expect.poll(() => marks.count()).toBeGreaterThan(0);
    expect(await marks.first().evaluate((el) => getComputedStyle(el).opacity)).toBe("1");
    expect(errors).toEqual([]);
    await ctx.close();
  });
});
