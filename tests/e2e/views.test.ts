import path from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect, test } from "vitest";
import { SCREENSHOTS, useSiteAndBrowser } from "./harness";

// The development build's service origin; nothing listens there, so its pages are stubbed.
const SERVICE = "http://localhost:3000";

const suite = useSiteAndBrowser();

type Lang = "fr" | "en";

/** A signed-in demo page: the demo token is in storage before the document loads. */
async function dashboard(lang: Lang, query = ""): Promise<{ ctx: BrowserContext; page: Page; errors: string[] }> {
  const ctx = await suite.tb.newContext({ locale: lang === "fr" ? "fr-FR" : "en-IE", reducedMotion: "reduce" });
  await ctx.addInitScript((l) => {
    localStorage.setItem("zelvo.mock.token", "zlv_demo");
    localStorage.setItem("zelvo.lang", l);
  }, lang);
  await ctx.route(`${SERVICE}/**`, (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<p>service</p>" }));
  const page = await ctx.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${suite.site.origin}/${query}`);
  await page.getByRole("navigation").waitFor();
  return { ctx, page, errors };
}

const L = {
  servers: { fr: "Mes serveurs", en: "My servers" },
  offers: { fr: "Offres", en: "Plans" },
  account: { fr: "Compte", en: "Account" },
};

async function openTab(page: Page, tab: keyof typeof L, lang: Lang) {
  await page.getByRole("navigation").getByRole("button", { name: L[tab][lang] }).click();
  await page.getByRole("heading", { level: 1, name: L[tab][lang] }).waitFor();
}

/** Settles the toy layer (when it runs) so a screenshot shows toys rather than a pop-in. */
async function shoot(page: Page, name: string) {
  await page.evaluate(
    () =>
      new Promise<void>((resolve) => {
        let frames = 0;
        const step = () => (++frames > 60 ? resolve() : requestAnimationFrame(step));
        requestAnimationFrame(step);
      }),
  );
  await page.screenshot({ path: path.join(SCREENSHOTS, `views-${name}.png`) });
}

const main = (page: Page) => page.locator("main");

describe.each(["fr", "en"] as const)("demo dashboard in %s", (lang) => {
  test("the three tabs show the demo servers, plans and orders", async () => {
    const { ctx, page, errors } = await dashboard(lang);
    const t = (fr: string, en: string) => (lang === "fr" ? fr : en);

    await page.getByRole("heading", { level: 1, name: L.servers[lang] }).waitFor();
    const cards = main(page).locator("li");
    await expect.poll(() => cards.count()).toBe(3);
    expect(await cards.nth(0).innerText()).toContain(t("En ligne", "Online"));
    expect(await cards.nth(0).innerText()).toContain(
      t(
        "6 Go · 2 vCPU · 40 Go SSD · renouvellement le 14\u00a0janvier\u00a02027",
        "6 GB · 2 vCPU · 40 GB SSD · renews on 14\u00a0January\u00a02027",
      ),
    );
    expect(await cards.nth(2).innerText()).toContain(t("Adresse disponible une fois déployé", "Address available once deployed"));
    expect(await cards.nth(2).locator("button").count()).toBe(0);
    expect(
      await main(page)
        .locator("[data-toy-card]")
        .evaluateAll((els) => els.map((e) => e.getAttribute("data-toy-card"))),
    ).toEqual(["minecraft", "valheim", "cs2"]);
    await shoot(page, `servers-${lang}`);

    await openTab(page, "offers", lang);
    await expect.poll(() => main(page).locator("li").count()).toBe(5);
    expect(await main(page).locator("li").nth(2).innerText()).toContain(t("dès 13,99\u00a0€ /mois", "from €13.99 /mo"));
    await shoot(page, `offers-${lang}`);
    await main(page)
      .getByRole("button", { name: /Minecraft/ })
      .click();
    await page.getByRole("radio", { name: /Pro/ }).waitFor();
    expect(await page.getByRole("radio", { name: /Pro/ }).getAttribute("aria-checked")).toBe("true");
    await shoot(page, `game-${lang}`);

    await openTab(page, "account", lang);
    await expect.poll(() => main(page).locator("li").count()).toBe(3);
    expect(await main(page).locator("li").nth(1).innerText()).toContain(t("Payée · 14 décembre 2026", "Paid · 14 December 2026"));
    expect(await main(page).getByText("dev", { exact: true }).count()).toBe(1);
    await shoot(page, `account-${lang}`);

    expect(errors).toEqual([]);
    await ctx.close();
  });

  test("with mock=empty: the invitation leads to the plans, and no orders", async () => {
    const { ctx, page, errors } = await dashboard(lang, "?mock=empty");
    const t = (fr: string, en: string) => (lang === "fr" ? fr : en);
    await main(page).getByText(t("Pas encore de serveur.", "No server yet.")).waitFor();
    expect(await main(page).locator("[data-toy-turn]").count()).toBe(5);
    await shoot(page, `servers-empty-${lang}`);
    await main(page)
      .getByRole("button", { name: t("Voir les offres", "See plans") })
      .click();
    await page.getByRole("heading", { level: 1, name: L.offers[lang] }).waitFor();

    await openTab(page, "account", lang);
    await main(page)
      .getByText(t("Aucune commande. Tes factures apparaîtront ici.", "No orders yet. Your invoices will show up here."))
      .waitFor();
    expect(await main(page).locator("li").count()).toBe(0);
    expect(errors).toEqual([]);
    await ctx.close();
  });
});

test("a server address copied from its card is on the clipboard", async () => {
  const { ctx, page } = await dashboard("en");
  await ctx.grantPermissions(["clipboard-read", "clipboard-write"], { origin: suite.site.origin });
  const card = main(page).locator("li").first();
  const address = (await card.locator(".selectable").innerText()).trim();
  expect(address).toMatch(/^play\..+:25565$/);
  await card.getByRole("button", { name: "Copy address" }).click();
  await card.getByRole("button", { name: "Copied" }).waitFor();
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(address);
  await ctx.close();
});

test("the pay button opens the checkout address in a new tab without access back", async () => {
  const { ctx, page } = await dashboard("fr", "?tab=offers&game=cs2&plan=5v5");
  const pay = page.getByRole("button", { name: "Payer 5v5 · 7,99\u00a0€" });
  await pay.waitFor();
  const [tab] = await Promise.all([ctx.waitForEvent("page"), pay.click()]);
  await tab.waitForLoadState();
  expect(tab.url()).toBe(`${SERVICE}/login?next=%2Fdashboard%3Fjeu%3Dcs2%26offre%3D5v5`);
  expect(await tab.evaluate(() => window.opener)).toBeNull();
  // The view stays as it was.
  expect(await page.getByRole("radio", { name: /5v5/ }).getAttribute("aria-checked")).toBe("true");
  await ctx.close();
});
