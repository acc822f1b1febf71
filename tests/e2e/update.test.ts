import path from "node:path";
import type { BrowserContext, Locator, Page } from "playwright-core";
import { mkdirSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { launch, pauseClock, SCREENSHOTS, serveDist, type Suite } from "./harness";

// The development build's service origin; nothing listens there, so its pages are stubbed.
const SERVICE = "http://localhost:3000";
const T0 = new Date("2026-12-20T10:00:00Z").getTime();

// Without WebGL: the toy layer stays off, so running the page's clock forward runs the
// update's timers rather than hundreds of software-rendered frames.
const suite = {} as Suite;
beforeAll(async () => {
  suite.site = await serveDist();
  suite.tb = await launch({ webgl: false });
  mkdirSync(SCREENSHOTS, { recursive: true });
});
afterAll(async () => {
  await suite.tb?.close();
  await suite.site?.close();
});

type Lang = "fr" | "en";

async function open(lang: Lang, signedIn: boolean): Promise<{ ctx: BrowserContext; page: Page; errors: string[] }> {
  const ctx = await suite.tb.newContext({ locale: lang === "fr" ? "fr-FR" : "en-IE", reducedMotion: "reduce" });
  await ctx.addInitScript(
    ({ l, token }) => {
      localStorage.setItem("zelvo.lang", l);
      if (token) localStorage.setItem("zelvo.mock.token", "zlv_demo");
    },
    { l: lang, token: signedIn },
  );
  await ctx.route(`${SERVICE}/**`, (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<p>service</p>" }));
  const page = await ctx.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.clock.install({ time: T0 });
  await page.goto(`${suite.site.origin}/?mock=update`);
  await pauseClock(page, 1000);
  return { ctx, page, errors };
}

const banner = (page: Page) => page.getByRole("status");
const line = (page: Page) => banner(page).locator("p").first();

/** The box the Part's sizes describe, read as the browser laid it out. */
function measure(el: Locator) {
  return el.evaluate((node) => {
    const box = node.getBoundingClientRect();
    const s = getComputedStyle(node);
    const button = node.querySelector("button");
    const b = button ? getComputedStyle(button) : null;
    const text = getComputedStyle(node.querySelector("p")!);
    return {
      box: { x: box.x, width: box.width },
      background: s.backgroundColor,
      color: s.color,
      radius: s.borderRadius,
      // Tailwind stacks empty ring shadows before the box's own; only the visible one counts.
      shadow: s.boxShadow
        .split(/,(?![^(]*\))/)
        .map((part) => part.trim())
        .filter((part) => !part.startsWith("rgba(0, 0, 0, 0)"))
        .join(", "),
      padding: s.padding,
      gap: s.gap,
      direction: s.flexDirection,
      text: { size: text.fontSize, weight: text.fontWeight, overflow: text.textOverflow, wrap: text.whiteSpace },
      button: b && {
        background: b.backgroundColor,
        color: b.color,
        size: b.fontSize,
        weight: b.fontWeight,
        padding: b.padding,
        width: button!.getBoundingClientRect().width,
        shrink: b.flexShrink,
      },
    };
  });
}

const SHADOW = "rgba(8, 8, 11, 0.6) 0px 12px 32px -12px";
const PERI_500 = "rgb(119, 101, 255)";
const PERI_600 = "rgb(101, 82, 240)";
const WHITE = "rgb(255, 255, 255)";

/** Presses the offer's button and checks every step of the demo install by the page's clock. */
async function runInstall(page: Page, t: (fr: string, en: string) => string) {
  await banner(page)
    .getByRole("button", { name: t("Mettre à jour", "Update") })
    .click();
  expect(await line(page).textContent()).toBe(t("Mise à jour… ", "Updating… "));
  const fill = banner(page).locator("[data-update-progress] > div");
  expect(await fill.getAttribute("class")).toContain("animate-pulse");
  expect(await banner(page).getByRole("button").count()).toBe(0);
  for (const percent of [0, 20, 40, 60, 80]) {
    await page.clock.runFor(299);
    expect(await line(page).textContent()).not.toBe(t(`Mise à jour… ${percent} %`, `Updating… ${percent}%`));
    await page.clock.runFor(1);
    expect(await line(page).textContent()).toBe(t(`Mise à jour… ${percent} %`, `Updating… ${percent}%`));
    expect(await fill.evaluate((n) => (n as HTMLElement).style.width)).toBe(`${percent}%`);
  }
  await page.clock.runFor(300);
  expect(await line(page).textContent()).toBe(t("Redémarrage…", "Restarting…"));
  expect(await fill.count()).toBe(0);
  // Nothing restarts: the restart text stays.
  await page.clock.fastForward(10_000);
  expect(await line(page).textContent()).toBe(t("Redémarrage…", "Restarting…"));
}

describe("demo update (mock=update)", () => {
  test("sign-in screen, French: the horizontal banner from the start, then the install steps", async () => {
    const { ctx, page, errors } = await open("fr", false);
    await banner(page).waitFor();
    expect(await line(page).textContent()).toBe("Version 0.3.0 disponible");
    // The banner sits in its strip, 48 px from the top, 12 px in from either side.
    const m = await measure(banner(page));
    expect(m).toMatchObject({
      box: { x: 12, width: 960 - 24 },
      background: PERI_500,
      color: WHITE,
      radius: "20px",
      shadow: SHADOW,
      padding: "8px 8px 8px 16px",
      gap: "12px",
      direction: "row",
      text: { size: "14px", weight: "600", overflow: "ellipsis", wrap: "nowrap" },
      button: { background: WHITE, color: PERI_600, size: "13px", weight: "600", padding: "8px 16px", shrink: "0" },
    });
    expect((await banner(page).boundingBox())!.y).toBe(48);
    const clip = (await banner(page).boundingBox())!;
    await shoot(page, "update-banner-horizontal", pad(clip));
    await shoot(page, "update-signin");

    await runInstall(page, (fr) => fr);
    await shoot(page, "update-banner-horizontal-restart", pad(clip));
    expect(errors).toEqual([]);
    await ctx.close();
  });

  test("dashboard, English then French: the vertical banner in the navigation column, progress, account status", async () => {
    const { ctx, page, errors } = await open("en", true);
    const nav = page.getByRole("navigation", { name: "Navigation" });
    await nav.waitFor();
    // The one value of `mock` is `update`: the demo servers are all there.
    await page.getByText("Survie entre potes").waitFor();
    const vertical = nav.getByRole("status");
    await vertical.waitFor();
    expect(await line(page).textContent()).toBe("Version 0.3.0 is out");
    const m = await measure(vertical);
    expect(m).toMatchObject({
      background: PERI_500,
      radius: "20px",
      shadow: SHADOW,
      padding: "12px",
      gap: "12px",
      direction: "column",
      button: { background: WHITE, color: PERI_600, size: "13px", padding: "8px 16px", width: m.box.width - 24 },
    });
    // Inside the 240 px column with its 16 px padding.
    expect(m.box.width).toBe(240 - 32);
    const clip = (await vertical.boundingBox())!;
    await shoot(page, "update-banner-vertical", pad(clip));

    await nav.getByRole("button", { name: "Account" }).click();
    const tile = page.locator("[data-update-status]");
    expect(await tile.textContent()).toBe("0.3.0 is out");
    expect(await page.getByTestId("app-version").textContent()).toBe("dev");

    await vertical.getByRole("button", { name: "Update" }).click();
    await page.clock.runFor(900); // 0, 20, 40
    expect(await line(page).textContent()).toBe("Updating… 40%");
    expect(await tile.textContent()).toBe("Installing…");
    const check = page.getByRole("button", { name: "Check for updates" });
    expect(await check.isDisabled()).toBe(true);
    expect(await check.evaluate((n) => getComputedStyle(n).opacity)).toBe("0.6");
    await shoot(page, "update-dashboard-progress");

    // The language changes mid-install: every text follows at once.
    await page.getByRole("group", { name: "Language" }).first().getByRole("button", { name: "fr" }).click();
    expect(await line(page).textContent()).toBe("Mise à jour… 40 %");
    expect(await tile.textContent()).toBe("Installation…");
    await page.clock.runFor(900);
    expect(await line(page).textContent()).toBe("Redémarrage…");
    expect(errors).toEqual([]);
    await ctx.close();
  });
});

/** Transitions run on real time, not the page's clock: the shot shows where they end. */
function shoot(page: Page, name: string, clip?: { x: number; y: number; width: number; height: number }) {
  return page.screenshot({ path: path.join(SCREENSHOTS, `${name}.png`), clip, animations: "disabled" });
}

/** A clip with room for the drop shadow around the box. */
function pad(box: { x: number; y: number; width: number; height: number }) {
  const x = Math.max(0, box.x - 12);
  const y = Math.max(0, box.y - 12);
  return { x, y, width: box.width + 24, height: box.height + 36 };
}
