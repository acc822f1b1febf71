import path from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect, test } from "vitest";
import { pauseClock, SCREENSHOTS, useSiteAndBrowser } from "./harness";

// The build under test uses the development origin; its pages must never be reached.
const SERVICE = "http://localhost:3000";
const T0 = new Date("2026-12-20T10:00:00Z").getTime();

const suite = useSiteAndBrowser();

interface Opened {
  ctx: BrowserContext;
  page: Page;
  errors: string[];
  /** Addresses asked of the service (opened tabs included). */
  service: string[];
}

async function open(query = "", opts: { locale?: string; clock?: boolean; token?: boolean } = {}): Promise<Opened> {
  const ctx = await suite.tb.newContext({ locale: opts.locale ?? "fr-FR", reducedMotion: "reduce" });
  const service: string[] = [];
  await ctx.route(SERVICE + "/**", (route) => {
    service.push(route.request().url());
    return route.fulfill({ status: 200, contentType: "text/html", body: "<p>approval</p>" });
  });
  if (opts.token) await ctx.addInitScript(() => localStorage.setItem("zelvo.mock.token", "zlv_demo"));
  const page = await ctx.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  if (opts.clock) await page.clock.install({ time: T0 });
  await page.goto(suite.site.origin + "/" + query);
  if (opts.clock) await pauseClock(page, 10_000);
  return { ctx, page, errors, service };
}

const signInButton = (page: Page) => page.getByRole("button", { name: /Se connecter avec Discord|Sign in with Discord/ });
const tiles = (page: Page) => page.locator("[data-code-tile]");
const waitingText = (page: Page) => page.getByText(/En attente de validation…|Waiting for approval…/);
const dashboard = (page: Page) => page.getByRole("navigation", { name: "Navigation" });

/** Lets the page finish the promise chains a timer started. */
async function settle(page: Page) {
  await page.evaluate(() => new Promise<void>((resolve) => queueMicrotask(resolve)));
}

async function advance(page: Page, ms: number) {
  await page.clock.fastForward(ms);
  await settle(page);
}

describe("demo sign-in", () => {
  test("a fresh page signs in at the fourth poll, survives a reload, and signs in again at the first poll", async () => {
    const { ctx, page, errors, service } = await open("", { clock: true });
    await expect.poll(() => signInButton(page).isVisible()).toBe(true);
    await expect.poll(() => page.evaluate(() => localStorage.getItem("zelvo.mock.token"))).toBeNull();

    const popup = ctx.waitForEvent("page");
    await signInButton(page).click();
    const tab = await popup;
    await expect.poll(() => tiles(page).count()).toBe(8);
    const codeRow = page.getByRole("group", { name: /^Code / });
    expect(await codeRow.getAttribute("aria-label")).toMatch(/^Code [A-Z0-9]{4}-[A-Z0-9]{4}$/);
    expect(await codeRow.innerText()).toMatch(/^[A-Z0-9\s]{4,}·[A-Z0-9\s]{4,}$/);
    await tab.waitForLoadState();
    expect(tab.url()).toMatch(new RegExp("^" + SERVICE + "/desktop\\?code=[A-Z0-9]{4}-[A-Z0-9]{4}$"));
    // The approval tab cannot reach back to the page that opened it.
    expect(await tab.evaluate(() => window.opener)).toBeNull();
    await tab.close();

    for (let poll = 1; poll <= 3; poll++) {
      await advance(page, 3000);
      expect(await waitingText(page).isVisible()).toBe(true);
    }
    await advance(page, 3000);
    await expect.poll(() => dashboard(page).isVisible()).toBe(true);
    await expect.poll(() => page.getByText("Survie entre potes").isVisible()).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem("zelvo.mock.token"))).toBe("zlv_demo");

    await page.reload();
    await expect.poll(() => dashboard(page).isVisible()).toBe(true);
    expect(await signInButton(page).count()).toBe(0);

    await page
      .getByRole("button", { name: /Compte|Account/ })
      .first()
      .click();
    await page.getByRole("button", { name: /Se déconnecter|Sign out/ }).click();
    await expect.poll(() => signInButton(page).isVisible()).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem("zelvo.mock.token"))).toBeNull();

    // The reload began a new page: its counter starts again, so four polls once more.
    const again = ctx.waitForEvent("page");
    await signInButton(page).click();
    await (await again).close();
    for (let poll = 1; poll <= 3; poll++) await advance(page, 3000);
    await advance(page, 3000);
    await expect.poll(() => dashboard(page).isVisible()).toBe(true);

    // Within one page the counter stays: the next sign-in completes at its first poll.
    await page
      .getByRole("button", { name: /Compte|Account/ })
      .first()
      .click();
    await page.getByRole("button", { name: /Se déconnecter|Sign out/ }).click();
    await expect.poll(() => signInButton(page).isVisible()).toBe(true);
    const third = ctx.waitForEvent("page");
    await signInButton(page).click();
    await (await third).close();
    await advance(page, 2900);
    expect(await waitingText(page).isVisible()).toBe(true);
    await advance(page, 100);
    await expect.poll(() => dashboard(page).isVisible()).toBe(true);
    // The servers tab follows a sign-out, whatever tab was shown before.
    expect(await page.getByRole("button", { name: /Mes serveurs|My servers/ }).getAttribute("aria-current")).toBe("page");

    expect(service.every((u) => u.startsWith(SERVICE + "/desktop?code="))).toBe(true);
    expect(errors).toEqual([]);
    await ctx.close();
  });

  test("mock=wait ends in the expired text at the first poll after 600 s", async () => {
    const { ctx, page, errors } = await open("?mock=wait", { clock: true });
    await expect.poll(() => signInButton(page).isVisible()).toBe(true);
    const popup = ctx.waitForEvent("page");
    await signInButton(page).click();
    await (await popup).close();
    await expect.poll(() => tiles(page).count()).toBe(8);
    await advance(page, 600_000);
    expect(await waitingText(page).isVisible()).toBe(true);
    await advance(page, 3000);
    await expect.poll(() => page.getByText("Le code a expiré. Relance la connexion.").isVisible()).toBe(true);
    expect(await signInButton(page).isEnabled()).toBe(true);
    expect(errors).toEqual([]);
    await ctx.close();
  });
});

describe("language", () => {
  test("the switch rewrites the texts without a reload", async () => {
    const { ctx, page, errors } = await open("", { locale: "fr-FR" });
    await expect.poll(() => page.getByText("Tes serveurs, sur ton PC.").isVisible()).toBe(true);
    await page.evaluate(() => ((window as unknown as { marker: number }).marker = 1));
    await page.getByRole("button", { name: "en", exact: true }).click();
    await expect.poll(() => page.getByText("Your servers, on your PC.").isVisible()).toBe(true);
    expect(await page.getByText("You sign in on localhost, in your browser. The app never sees your password.").isVisible()).toBe(
      true,
    );
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en");
    expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(1);
    expect(errors).toEqual([]);
    await ctx.close();
  });
});

describe("screenshots", () => {
  for (const lang of ["fr", "en"] as const) {
    test(`sign-in, waiting and dashboard in ${lang}`, async () => {
      const locale = lang === "fr" ? "fr-FR" : "en-GB";
      const shot = (name: string) => path.join(SCREENSHOTS, `session-${name}-${lang}.png`);
      const a = await open("", { locale });
      await expect.poll(() => signInButton(a.page).isVisible()).toBe(true);
      await a.page.waitForTimeout(800); // the toy stage's first frames
      await a.page.screenshot({ path: shot("signin") });
      const popup = a.ctx.waitForEvent("page");
      await signInButton(a.page).click();
      await (await popup).close();
      await expect.poll(() => tiles(a.page).count()).toBe(8);
      await a.page.screenshot({ path: shot("waiting") });
      // 48 × 64 does not fit the 402 px column: the tiles shrink together, in proportion
      const tile = await tiles(a.page).first().boundingBox();
      expect(tile!.width).toBeLessThan(48);
      expect(tile!.height / tile!.width).toBeCloseTo(64 / 48, 2);
      await a.ctx.close();

      const b = await open("", { locale, token: true });
      await expect.poll(() => b.page.getByText("Survie entre potes").isVisible()).toBe(true);
      await b.page.waitForTimeout(800);
      await b.page.screenshot({ path: shot("dashboard") });
      // The frame's measured sizes.
      const nav = await dashboard(b.page).boundingBox();
      expect(nav?.width).toBe(240);
      expect(a.errors.concat(b.errors)).toEqual([]);
      await b.ctx.close();
    });
  }
});
