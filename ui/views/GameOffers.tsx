import { useState, type KeyboardEvent } from "react";
import { useAddress } from "../session/root/useRest";
import { checkoutUrl, openExternal, type CatalogGame } from "../session/services/api";
import { SERVICE_HOST } from "../session/services/origin";
import { ToyAnchor } from "../toys/ToyAnchor";
import { formatEur } from "./format";
import { Icons } from "./Icons";
import { useT } from "./lang";
import { currentPlan, planSpecs, taglineOf } from "./offers";
import { PlanOption } from "./PlanOption";
import { radioStep } from "./radio";
import { ViewTitle } from "./ViewTitle";

export interface GameOffersProps {
  game: CatalogGame;
  initialPlan: string | null;
  onBack: () => void;
}

export function GameOffers({ game, initialPlan, onBack }: GameOffersProps) {
  const { t, lang, locale } = useT();
  const [slug, setSlug] = useState<string | null>(initialPlan);
  // A reload comes back to this game and plan (OffersView reads them from the address).
  useAddress({ game: game.slug, plan: slug });
  const plans = game.plans ?? [];
  const plan = currentPlan(game, slug);

  // The group is one tab stop: the arrows move the choice and the focus with it.
  const onGroupKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const at = plans.findIndex((p) => p.slug === plan?.slug);
    const next = radioStep(e.key, at, plans.length);
    if (next === null) return;
    e.preventDefault();
    setSlug(plans[next]!.slug);
    e.currentTarget.querySelectorAll<HTMLElement>("[role=radio]")[next]?.focus();
  };

  const pay = () => {
    if (!plan) return;
    // The purchase happens on the service's site; a refused address changes nothing here.
    openExternal(checkoutUrl(game.slug, plan.slug)).catch(() => {});
  };

  return (
    <div className="flex min-h-full flex-col px-8 pt-5 pb-6">
      <button
        type="button"
        onClick={onBack}
        className="-ml-1.5 inline-flex items-center gap-1 self-start rounded-full py-1.5 pr-3 pl-1 text-sm font-semibold text-mist-400 transition-colors hover:bg-night-800 hover:text-white"
      >
        <Icons.Back size={16} />
        {t("Offres", "Plans")}
      </button>

      <header className="rise mt-4 flex items-center gap-6">
        <div
          data-toy-drag=""
          data-toy-hover=""
          className="peri-card relative size-[140px] shrink-0 cursor-grab touch-pan-y overflow-hidden rounded-[30px] active:cursor-grabbing"
        >
          <div className="pointer-events-none absolute inset-0 flex items-center justify-center">
            <div className="absolute bottom-[13%] left-1/2 h-[8%] w-[44%] -translate-x-1/2 rounded-[50%] bg-night-950/35 blur-xl" />
            <ToyAnchor slug={game.slug} kind="card" tone="light" turn className="relative w-[62%]" />
          </div>
        </div>
        <div className="min-w-0">
          <ViewTitle>{game.name}</ViewTitle>
          <p className="mt-3 leading-snug text-mist-400">{taglineOf(game, lang)}</p>
        </div>
      </header>

      {plan && (
        <>
          <div role="radiogroup" aria-label={t("Offres", "Plans")} onKeyDown={onGroupKey} className="mt-6 flex flex-col gap-2">
            {plans.map((p) => (
              <PlanOption
                key={p.slug}
                plan={p}
                active={p.slug === plan.slug}
                many={plans.length > 1}
                onPick={() => setSlug(p.slug)}
              />
            ))}
          </div>

          <section
            aria-label={t(`Offre ${plan.name}`, `${plan.name} plan`)}
            className="mt-3 grid grid-cols-2 gap-2 wide:grid-cols-4"
          >
            {planSpecs(plan, t).map((row) => {
              const Icon = Icons[row.icon];
              return (
                <div
                  key={row.icon}
                  title={row.label}
                  className="flex min-w-0 items-center gap-2.5 rounded-2xl bg-night-800 px-3 py-2.5"
                >
                  <Icon size={20} className="shrink-0 text-peri-400" />
                  <span className="sr-only">{t(`${row.label} : `, `${row.label}: `)}</span>
                  <span className="min-w-0 truncate text-[15px] font-semibold tabular-nums">{row.value}</span>
                </div>
              );
            })}
          </section>

          {/* Room for the fade band, so it never covers the plan's detail rows at rest. */}
          <div className="h-6 shrink-0" />
          <footer className="sticky bottom-0 z-40 -mx-8 mt-auto bg-night-850 px-8 pt-4 pb-1">
            <div
              aria-hidden="true"
              className="pointer-events-none absolute inset-x-0 -top-6 h-6 bg-linear-to-t from-night-850 to-transparent"
            />
            <button
              type="button"
              onClick={pay}
              className="btn-primary flex w-full items-center justify-center gap-2 rounded-full px-6 py-3.5 text-[15px] font-semibold text-white"
            >
              {t(
                `Payer ${plan.name} · ${formatEur(plan.priceEur, locale)}`,
                `Pay for ${plan.name} · ${formatEur(plan.priceEur, locale)}`,
              )}
              <Icons.External size={16} />
            </button>
            <p className="mt-2 text-center text-xs text-mist-500">
              {t(
                `Le paiement se fait sur ${SERVICE_HOST}, dans ton navigateur.`,
                `Payment happens on ${SERVICE_HOST}, in your browser.`,
              )}
            </p>
          </footer>
        </>
      )}
    </div>
  );
}
