import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeService, type FakeService } from "../../tests/ui/fakeService";
import type { CatalogGame, CatalogPlan, GameSlug } from "../session/services/api";
import { LangProvider, useT } from "./lang";
import { defaultPlan, lowestPrice, planSpecs, selectionFromQuery } from "./offers";
import { OffersView } from "./OffersView";

let fetchCatalog: FakeService["fetchCatalog"];
let openExternal: FakeService["openExternal"];

function plan(slug: string, name: string, priceEur: number, popular?: boolean): CatalogPlan {
  return { slug, name, ramGb: 6, vcpu: 2, diskGb: 40, slots: 40, priceEur, ...(popular === undefined ? {} : { popular }) };
}

function game(slug: string, name: string, plans: CatalogPlan[], taglineEn = `${name} in English`): CatalogGame {
  return {
    slug: slug as GameSlug,
    name,
    tagline: `${name} en français`,
    taglineEn,
    url: `http://localhost:3000/jeux/${slug}`,
    plans,
  };
}

const CATALOG: CatalogGame[] = [
  game("minecraft", "Minecraft", [
    plan("starter", "Starter", 4.99),
    plan("pro", "Pro", 11.99, true),
    plan("ultimate", "Ultimate", 22.99, false),
  ]),
  game("cs2", "Counter-Strike 2", [plan("5v5", "5v5", 7.99), plan("community", "Community", 14.99, true)]),
  game("rust", "Rust", [plan("large", "Large", 27.99, true), plan("small", "Small", 13.99)]),
  game("valheim", "Valheim", [plan("clan", "Clan", 8.99, true)], ""),
];

describe("catalogue rules", () => {
  it.each([
    ["the first popular plan", [plan("a", "A", 1), plan("b", "B", 2, true), plan("c", "C", 3, true)], "b"],
    ["the first plan when none is flagged", [plan("a", "A", 1), plan("b", "B", 2, false)], "a"],
    ["nothing for a game without plans", [], undefined],
  ])("defaultPlan is %s", (_, plans, expected) => {
    expect(defaultPlan(game("g", "G", plans))?.slug).toBe(expected);
  });

  it("takes the lowest price wherever it stands, and none without plans", () => {
    expect(lowestPrice(CATALOG[2]!)).toBe(13.99);
    expect(lowestPrice(game("g", "G", []))).toBeUndefined();
  });

  it.each([
    ["?game=cs2&plan=community", { game: "cs2", plan: "community" }],
    ["?game=cs2", { game: "cs2", plan: null }],
    ["?game=cs2&plan=", { game: "cs2", plan: null }],
    ["?game=&plan=pro", null],
    ["?tab=offers", null],
  ])("reads the selection from %s", (search, expected) => {
    expect(selectionFromQuery(search)).toEqual(expected);
  });

  it("writes spec values as plain numbers in both languages", () => {
    const p = { ...plan("x", "X", 1), ramGb: 1.5, slots: 120 };
    expect(planSpecs(p, (f) => f).map((r) => `${r.label}=${r.value}`)).toEqual([
      "Mémoire=1.5 Go",
      "Processeur=2 vCPU",
      "Stockage SSD=40 Go",
      "Joueurs=120 joueurs",
    ]);
    expect(planSpecs(p, (_, e) => e).map((r) => r.value)).toEqual(["1.5 GB", "2 vCPU", "40 GB", "120 players"]);
  });
});

function LangButtons() {
  const { setLang } = useT();
  return (
    <>
      <button onClick={() => setLang("fr")}>to-fr</button>
      <button onClick={() => setLang("en")}>to-en</button>
    </>
  );
}

async function show(lang = "fr", search = "") {
  localStorage.setItem("zelvo.lang", lang);
  window.history.replaceState(null, "", `/${search}`);
  const r = render(
    <LangProvider>
      <LangButtons />
      <OffersView />
    </LangProvider>,
  );
  await act(async () => {});
  return r;
}

const radio = (name: RegExp) => screen.getByRole("radio", { name });
const tileOf = (name: string) => screen.getByText(name).closest("button")!;

describe("OffersView", () => {
  beforeEach(() => {
    ({ fetchCatalog, openExternal } = fakeService({ fetchCatalog: async () => CATALOG, openExternal: async () => {} }));
  });
  afterEach(() => window.history.replaceState(null, "", "/"));

  it.each([
    ["fr", "dès 13,99\u00a0€ /mois", "Small · 13,99\u00a0€"],
    ["en", "from €13.99 /mo", "Small · €13.99"],
  ])("shows the lowest price and the plan chips in %s", async (lang, chip, planChip) => {
    await show(lang);
    expect(fetchCatalog).toHaveBeenCalledTimes(1);
    const tile = screen.getByText("Rust").closest("li")!;
    expect(within(tile).getByText(chip, { normalizer: (text) => text })).toBeTruthy();
    expect(
      within(tile)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual([expect.stringContaining("Rust"), lang === "fr" ? "Large · 27,99\u00a0€" : "Large · €27.99", planChip]);
  });

  it("shows the English tagline, or the French one when the English is empty", async () => {
    await show("en");
    expect(screen.getByText("Minecraft in English")).toBeTruthy();
    expect(screen.getByText("Valheim en français")).toBeTruthy();
  });

  it("a lone popular plan: a popular chip in the list, no tag on the game page", async () => {
    await show("fr");
    const chip = screen.getByRole("button", { name: "Clan · 8,99\u00a0€" });
    expect(chip.className).toContain("bg-peri-500");
    fireEvent.click(chip);
    expect(radio(/Clan/).getAttribute("aria-checked")).toBe("true");
    expect(screen.queryByText("Populaire")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Offres" }));
    fireEvent.click(tileOf("Minecraft"));
    expect(within(radio(/Pro/)).getByText("Populaire")).toBeTruthy();
  });

  it.each([
    ["?game=cs2&plan=community", "Counter-Strike 2", /Community/],
    ["?game=minecraft&plan=nope", "Minecraft", /Pro/],
    ["?game=minecraft", "Minecraft", /Pro/],
  ])("opens the game page from %s once the catalogue has come", async (search, heading, current) => {
    fetchCatalog.mockReset();
    let answer!: (c: CatalogGame[]) => void;
    fetchCatalog.mockReturnValue(new Promise((r) => (answer = r)));
    await show("fr", search);
    expect(screen.getByTestId("offers-loading")).toBeTruthy();
    await act(async () => answer(CATALOG));
    expect(screen.getByRole("heading", { name: heading })).toBeTruthy();
    expect(screen.getAllByRole("radio", { checked: true })).toEqual([radio(current)]);
  });

  it("shows the list for a game the catalogue lacks", async () => {
    await show("fr", "?game=tetris&plan=pro");
    expect(screen.getByRole("heading", { name: "Offres" })).toBeTruthy();
    expect(screen.getAllByRole("listitem")).toHaveLength(4);
  });

  it("hands the purchase to the service's site with the current plan", async () => {
    await show("fr", "?game=minecraft");
    fireEvent.click(radio(/Ultimate/));
    fireEvent.click(radio(/Pro/));
    const pay = screen.getByRole("button", { name: "Payer Pro · 11,99\u00a0€" });
    fireEvent.click(pay);
    expect(openExternal).toHaveBeenCalledWith("http://localhost:3000/login?next=%2Fdashboard%3Fjeu%3Dminecraft%26offre%3Dpro");
    expect(screen.getByText("Le paiement se fait sur localhost, dans ton navigateur.")).toBeTruthy();
  });

  it("keeps the current plan when the language changes on the game page", async () => {
    await show("fr", "?game=minecraft");
    fireEvent.click(radio(/Ultimate/));
    fireEvent.click(screen.getByText("to-en"));
    expect(radio(/Ultimate/).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("button", { name: "Pay for Ultimate · €22.99" })).toBeTruthy();
    expect(screen.getByText("Minecraft in English")).toBeTruthy();
    expect(screen.getByRole("region", { name: "Ultimate plan" }).textContent).toContain("SSD storage");
  });

  it("starts each game page from its own plan, and the back button returns to the list", async () => {
    await show("fr");
    fireEvent.click(screen.getByRole("button", { name: /Ultimate · / }));
    expect(radio(/Ultimate/).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Offres" }));
    fireEvent.click(tileOf("Counter-Strike 2"));
    expect(radio(/Community/).getAttribute("aria-checked")).toBe("true");
  });

  it("the plans are one radio group: one tab stop, the arrows move the choice and the focus round the ends", async () => {
    await show("en", "?game=minecraft");
    const stops = () => screen.getAllByRole("radio").map((r) => r.tabIndex);
    expect(stops()).toEqual([-1, 0, -1]); // Pro, the popular plan, is chosen
    const group = screen.getByRole("radiogroup", { name: "Plans" });
    const keys: [string, RegExp][] = [
      ["ArrowDown", /Ultimate/],
      ["ArrowRight", /Starter/],
      ["ArrowUp", /Ultimate/],
      ["Home", /Starter/],
      ["End", /Ultimate/],
      ["ArrowLeft", /Pro/],
    ];
    radio(/Pro/).focus();
    for (const [key, chosen] of keys) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect([key, radio(chosen).getAttribute("aria-checked"), document.activeElement]).toEqual([key, "true", radio(chosen)]);
    }
    expect(stops()).toEqual([-1, 0, -1]);
    expect(screen.getByRole("button", { name: /Pay for Pro/ })).toBeTruthy();
    // other keys are the page's own
    expect(fireEvent.keyDown(group, { key: "a" })).toBe(true);
  });

  it("the focus goes to the new page's heading when the pressed tile or back button leaves with its page", async () => {
    await show("fr");
    tileOf("Rust").focus();
    fireEvent.click(tileOf("Rust"));
    expect(document.activeElement).toBe(screen.getByRole("heading", { level: 1, name: "Rust" }));
    const back = screen.getByRole("button", { name: "Offres" });
    back.focus();
    fireEvent.click(back);
    expect(document.activeElement).toBe(screen.getByRole("heading", { level: 1, name: "Offres" }));
  });

  it("shows the failure text alone when the catalogue cannot be read", async () => {
    fetchCatalog.mockReset().mockRejectedValue(new Error("HTTP 500"));
    await show("en");
    expect(screen.getByText("Couldn't load the plans.")).toBeTruthy();
    expect(screen.queryByTestId("offers-loading")).toBeNull();
    expect(screen.queryByRole("listitem")).toBeNull();
  });

  it("shows a game without plans without failing, in the list and on its page", async () => {
    fetchCatalog.mockReset().mockResolvedValue([game("palworld", "Palworld", [])]);
    await show("fr");
    const tile = tileOf("Palworld");
    expect(tile.textContent).not.toContain("dès");
    fireEvent.click(tile);
    expect(screen.getByRole("heading", { name: "Palworld" })).toBeTruthy();
    expect(screen.queryByRole("radio")).toBeNull();
    expect(screen.queryByRole("button", { name: /Payer/ })).toBeNull();
  });
});
