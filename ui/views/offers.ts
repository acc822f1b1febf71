import type { CatalogGame, CatalogPlan } from "../session/services/api";
import { formatPlain } from "./format";
import type { IconName } from "./Icons";
import type { Lang } from "./lang";

type T = (fr: string, en: string) => string;

export interface Selection {
  game: string;
  plan: string | null;
}

/** A non-empty `game` in the address query opens that game's page, with `plan` if given. */
export function selectionFromQuery(search: string): Selection | null {
  const query = new URLSearchParams(search);
  const game = query.get("game");
  if (!game) return null;
  const plan = query.get("plan");
  return { game, plan: plan ? plan : null };
}

/** The first plan flagged popular, else the first plan; none for a game without plans. */
export function defaultPlan(game: CatalogGame): CatalogPlan | undefined {
  const plans = game.plans ?? [];
  return plans.find((p) => p.popular === true) ?? plans[0];
}

/** The plan a slug names, with the default standing in when it names none. */
export function currentPlan(game: CatalogGame, slug: string | null): CatalogPlan | undefined {
  return (game.plans ?? []).find((p) => p.slug === slug) ?? defaultPlan(game);
}

export function lowestPrice(game: CatalogGame): number | undefined {
  const prices = (game.plans ?? []).map((p) => p.priceEur);
  return prices.length ? Math.min(...prices) : undefined;
}

export function taglineOf(game: CatalogGame, lang: Lang): string {
  return lang === "en" && game.taglineEn ? game.taglineEn : game.tagline;
}

export interface SpecRow {
  icon: IconName;
  label: string;
  value: string;
}

export function planSpecs(plan: CatalogPlan, t: T): SpecRow[] {
  const n = formatPlain;
  return [
    { icon: "Memory", label: t("Mémoire", "Memory"), value: t(`${n(plan.ramGb)} Go`, `${n(plan.ramGb)} GB`) },
    { icon: "Cpu", label: t("Processeur", "Processor"), value: `${n(plan.vcpu)} vCPU` },
    { icon: "Disk", label: t("Stockage SSD", "SSD storage"), value: t(`${n(plan.diskGb)} Go`, `${n(plan.diskGb)} GB`) },
    { icon: "Users", label: t("Joueurs", "Players"), value: t(`${n(plan.slots)} joueurs`, `${n(plan.slots)} players`) },
  ];
}
