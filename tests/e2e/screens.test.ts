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

/** The text of the focused element when it is a level-1 heading; what else holds the focus otherwise. */
const focusedHeading = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el?.tagName === "H1" ? el.textContent : `not a heading: ${el?.tagName} ${el?.textContent?.slice(0, 40)}`;
  });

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
    // the waiting heading: two lines, no word alone on one, inside the column
    const waitingHead = (await page.evaluate(HEADLINE_PROBE)) as { lines: number; width: number; widest: number };
    expect(waitingHead.lines).toBe(2);
    expect(waitingHead.widest).toBeLessThanOrEqual(waitingHead.width + 0.5);
    expect(await focusedHeading(page)).toBe(lang === "fr" ? "Valide dans ton navigateur." : "Approve in your browser.");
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
    expect(await focusedHeading(page)).toBe(lang === "fr" ? "Tes serveurs, sur ton PC." : "Your servers, on your PC.");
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

describe.each(["fr", "en"] as const)("keyboard and screen reader in %s", (lang) => {
  const t = (fr: string, en: string) => (lang === "fr" ? fr : en);

  test("the update banner's button shows a ring of at least 3 : 1, on the sign-in screen and in the navigation", async () => {
    for (const token of [false, true]) {
      const { ctx, page } = await open(lang, { token, query: "?mock=update" });
      await page.locator("[data-update-banner] button").waitFor();
      const rings = await focusRings(page);
      expect(rings.map((f) => f!.what)).toContain(t("Mettre à jour", "Update"));
      expect(weak(rings)).toEqual([]);
      await ctx.close();
    }
  });

  test("the focus follows the screens: sign-in, dashboard, a game page and back, sign-out", async () => {
    const { ctx, page } = await open(lang, { token: true });
    await page.locator("main li").first().waitFor();
    expect(await focusedHeading(page)).toBe(t("Mes serveurs", "My servers"));
    // a tab of the navigation keeps the focus where the user put it
    const offers = page.getByRole("navigation").getByRole("button", { name: t("Offres", "Plans") });
    await offers.focus();
    await page.keyboard.press("Enter");
    await page.locator("main li button").first().waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe(t("Offres", "Plans"));
    await page.locator("main li button").first().focus();
    await page.keyboard.press("Enter");
    await page.getByRole("radiogroup").waitFor();
    expect(await focusedHeading(page)).toBe("Minecraft");
    await page.keyboard.press("Shift+Tab"); // the back button, just before the heading
    await page.keyboard.press("Enter");
    await page.locator("main li button").first().waitFor();
    expect(await focusedHeading(page)).toBe(t("Offres", "Plans"));
    await page
      .getByRole("navigation")
      .getByRole("button", { name: t("Compte", "Account") })
      .click();
    await page.getByRole("button", { name: t("Se déconnecter", "Sign out") }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: /Discord/ }).waitFor();
    expect(await focusedHeading(page)).toBe(t("Tes serveurs, sur ton PC.", "Your servers, on your PC."));
    await ctx.close();
  });

  test("the plan picker is one tab stop whose arrow keys move the choice", async () => {
    const { ctx, page } = await open(lang, { token: true, query: "?tab=offers&game=minecraft" });
    await page.getByRole("radiogroup").waitFor();
    const checked = () => page.locator('[role=radio][aria-checked="true"]').innerText();
    const focused = () =>
      page.evaluate(() => document.activeElement?.getAttribute("role") + " " + document.activeElement?.textContent);
    // from the back button, one Tab reaches the chosen plan and the next leaves the group
    await page
      .getByRole("main")
      .getByRole("button", { name: t("Offres", "Plans") })
      .focus();
    await page.keyboard.press("Tab");
    expect(await focused()).toMatch(/^radio Pro/);
    await page.keyboard.press("ArrowDown");
    expect(await checked()).toMatch(/^Ultimate/);
    expect(await focused()).toMatch(/^radio Ultimate/);
    await page.keyboard.press("ArrowDown");
    expect(await checked()).toMatch(/^Starter/);
    await page.keyboard.press("ArrowUp");
    expect(await checked()).toMatch(/^Ultimate/);
    expect(await page.getByRole("button", { name: new RegExp(t("Payer Ultimate", "Pay for Ultimate")) }).count()).toBe(1);
    await page.keyboard.press("Tab");
    expect(await focused()).not.toMatch(/^radio/);
    await ctx.close();
  });

  test("the account tile keeps its button on one line and its height as the update step changes", async () => {
    const { ctx, page } = await open(lang, { token: true, query: "?tab=account" });
    const check = page.getByRole("button", { name: t("Rechercher les mises à jour", "Check for updates") });
    await check.waitFor();
    const tile = check.locator("xpath=ancestor::div[contains(@class, 'rounded-[24px]')][1]");
    const heights = async () => ({
      button: Math.round((await check.boundingBox())!.height),
      tile: Math.round((await tile.boundingBox())!.height),
      billing: Math.round((await page.getByRole("heading", { level: 2 }).boundingBox())!.y),
    });
    const idle = await heights();
    expect(idle.button).toBe(28); // one line of 16 px and 6 px above and below
    await check.click();
    await page.locator("[data-update-status]").waitFor();
    expect(await heights()).toEqual(idle);
    await page.screenshot({ path: path.join(SCREENSHOTS, `screens-account-checked-${lang}.png`) });
    await ctx.close();
  });

  test("the accessibility tree names the showcase's tabs in the UI's language, and list items read with pauses", async () => {
    const { ctx, page } = await open(lang);
    const cdp = await ctx.newCDPSession(page);
    const names = async (role: string) => {
      const { nodes } = (await cdp.send("Accessibility.getFullAXTree")) as {
        nodes: { role?: { value: string }; name?: { value: string } }[];
      };
      return nodes.filter((n) => n.role?.value === role).map((n) => n.name?.value);
    };
    await page.getByRole("tablist").waitFor();
    expect(await names("tablist")).toEqual([t("Jeux", "Games")]);
    await ctx.close();

    const signedIn = await open(lang, { token: true });
    const p = signedIn.page;
    const cdp2 = await signedIn.ctx.newCDPSession(p);
    const buttons = async () => {
      const { nodes } = (await cdp2.send("Accessibility.getFullAXTree")) as {
        nodes: { role?: { value: string }; name?: { value: string } }[];
      };
      return nodes.filter((n) => n.role?.value === "button").map((n) => n.name?.value);
    };
    await p.locator("main li").first().waitFor();
    // an engine that reads a list item in one run reads its text as it stands
    expect(await p.locator("main li").first().textContent()).toContain(
      t(
        "En ligne, Survie entre potes, Minecraft · Offre Pro, play.localhost:25565, 6 Go",
        "Online, Survie entre potes, Minecraft · Pro plan, play.localhost:25565, 6 GB",
      ),
    );
    expect((await buttons()).filter((b) => b?.startsWith("Demo"))).toEqual([t("Demo, Connecté", "Demo, Signed in")]);
    // the pauses take no room: without them every other box of the page stands where it stood
    const moved = () =>
      p.evaluate(() => {
        const pauses = [...document.querySelectorAll("main .text-\\[0px\\], nav .text-\\[0px\\]")];
        const others = [...document.querySelectorAll("main *, nav *")].filter((e) => !pauses.includes(e));
        const boxes = () => others.map((e) => JSON.stringify(e.getBoundingClientRect()));
        const before = boxes();
        const places = pauses.map((e) => [e, e.parentNode!, e.nextSibling] as const);
        for (const e of pauses) e.remove();
        const after = boxes();
        for (const [e, parent, next] of places) parent.insertBefore(e, next);
        return {
          pauses: pauses.length,
          moved: others.filter((_, i) => before[i] !== after[i]).map((e) => e.outerHTML.slice(0, 80)),
        };
      });
    const onServers = await moved();
    expect(onServers.pauses).toBeGreaterThan(6);
    expect(onServers.moved).toEqual([]);
    await p
      .getByRole("navigation")
      .getByRole("button", { name: t("Offres", "Plans") })
      .click();
    await p.locator("main li button").first().waitFor();
    expect((await moved()).moved).toEqual([]);
    expect(await buttons()).toContain(
      t(
        "dès 4,99\u00a0€ /mois, Minecraft, Survie, Vanilla, moddé (Forge / Fabric) ou cross-play Bedrock.",
        "from €4.99 /mo, Minecraft, Survival, vanilla, modded (Forge / Fabric) or Bedrock cross-play.",
      ),
    );
    await signedIn.ctx.close();
  });
});
