import path from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, test } from "vitest";
import { SCREENSHOTS, useSiteAndBrowser } from "./harness";
import { FOCUS_PROBE, FOCUS_RESET, HEADLINE_PROBE, LAYOUT_PROBE } from "./probes";

// The same layout checks run in the real host (tests/host/screens.test.ts).
const SERVICE = "http://localhost:3000";
const suite = useSiteAndBrowser();

type Lang = "fr" | "en";
type Focus = { what: string; again: boolean; ring: string; bg: string; ratio: number } | null;

async function open(lang: Lang, opts: { token?: boolean; query?: string } = {}) {
  const ctx = await suite.tb.newContext({ locale: lang === "fr" ? "fr-FR" : "en-IE", reducedMotion: "reduce" });
  await ctx.addInitScript(
    ([l, token]) => {
      localStorage.setItem("zelvo.lang", l as string);
      if (token) localStorage.setItem("zelvo.mock.token", "zlv_demo");
    },
    [lang, opts.token ?? false] as const,
  );
  await ctx.route(`${SERVICE}/**`, (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<p>service</p>" }));
  const page = await ctx.newPage();
  await page.goto(`${suite.site.origin}/${opts.query ?? ""}`);
  return { ctx, page };
}

/** Tabs through the screen once; every focused control's ring and the surface under it. */
async function focusRings(page: Page): Promise<Focus[]> {
  await page.evaluate(FOCUS_RESET);
  const seen: Focus[] = [];
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press("Tab");
    const f = (await page.evaluate(FOCUS_PROBE)) as Focus;
    if (f?.again) break;
    if (f) seen.push(f);
  }
  return seen;
}

const weak = (rings: Focus[]) => rings.filter((f) => f!.ratio < 3);

describe.each(["fr", "en"] as const)("sign-in screen in %s", (lang) => {
  test("the headline keeps two lines inside its column, and the showcase stays put when the code shows", async () => {
    const { ctx, page } = await open(lang);
    await page.getByRole("main").locator("h1").waitFor();
    await page.evaluate(() => document.fonts.ready);
    const head = (await page.evaluate(HEADLINE_PROBE)) as { lines: number; width: number; widest: number; fontSize: number };
    expect(head.lines).toBe(2);
    expect(head.widest).toBeLessThanOrEqual(head.width + 0.5);
    const idle = (await page.evaluate(LAYOUT_PROBE)) as { showcase: number[]; column: number };
    expect(await focusRings(page).then(weak)).toEqual([]);

    const popup = ctx.waitForEvent("page");
    await page.getByRole("button", { name: /Se connecter avec Discord|Sign in with Discord/ }).click();
    await (await popup).close();
    await page.locator("[data-code-tile]").first().waitFor();
    const waiting = (await page.evaluate(LAYOUT_PROBE)) as { showcase: number[]; column: number; code: number };
    expect(waiting.showcase).toEqual(idle.showcase);
    expect(waiting.code).toBeLessThanOrEqual(waiting.column);
    await page.screenshot({ path: path.join(SCREENSHOTS, `screens-waiting-${lang}.png`) });
    expect(await focusRings(page).then(weak)).toEqual([]);

    // Select all and copy, as a user does: the code comes out as it is written.
    await ctx.grantPermissions(["clipboard-read", "clipboard-write"], { origin: suite.site.origin });
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Control+C");
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("ZLV7-K4QX");

    await page.getByRole("button", { name: /Annuler|Cancel/ }).click();
    await page.getByRole("button", { name: /Se connecter avec Discord|Sign in with Discord/ }).waitFor();
    expect(((await page.evaluate(LAYOUT_PROBE)) as { showcase: number[] }).showcase).toEqual(idle.showcase);
    await ctx.close();
  });

  test("every control of the dashboard's tabs and a game page shows a ring of at least 3 : 1", async () => {
    const { ctx, page } = await open(lang, { token: true });
    await page.getByRole("navigation").waitFor();
    const names = { offers: { fr: "Offres", en: "Plans" }, account: { fr: "Compte", en: "Account" } };
    const screens: [string, Focus[]][] = [];
    await page.locator("main li").first().waitFor();
    screens.push(["servers", await focusRings(page)]);
    await page.getByRole("navigation").getByRole("button", { name: names.offers[lang] }).click();
    await page.locator("main li button").first().waitFor();
    screens.push(["offers", await focusRings(page)]);
    await page.locator("main li button").first().click();
    await page.getByRole("radiogroup").waitFor();
    screens.push(["game page", await focusRings(page)]);
    // The inactive plan's marker stays visible on the row's hover colour.
    const inactive = page.locator('[role=radio][aria-checked="false"]').first();
    await inactive.hover();
    const [ring, row] = await inactive.evaluate((el) => {
      // the colours as they settle, not a step of their transitions
      const marker = el.querySelector<HTMLElement>("[data-plan-marker]")!;
      for (const e of [el as HTMLElement, marker]) e.style.transition = "none";
      return [getComputedStyle(marker).boxShadow, getComputedStyle(el).backgroundColor];
    });
    expect(row).toBe("rgb(44, 44, 54)"); // night-700 under the pointer
    expect(ring).not.toContain(row);
    await page.getByRole("navigation").getByRole("button", { name: names.account[lang] }).click();
    await page.locator("main section").first().waitFor();
    screens.push(["account", await focusRings(page)]);
    for (const [, rings] of screens) expect(rings.length).toBeGreaterThan(3);
    expect(screens.map(([name, rings]) => [name, weak(rings)])).toEqual(screens.map(([name]) => [name, []]));
    await ctx.close();
  });
});
