import { useState } from "react";
import { fetchCatalog, type CatalogGame } from "../session/services/api";
import { useLoad } from "./load";
import { ToyAnchor } from "../toys/ToyAnchor";
import { formatEur } from "./format";
import { GameOffers } from "./GameOffers";
import { useT } from "./lang";
import { lowestPrice, selectionFromQuery, taglineOf, type Selection } from "./offers";
import { ViewTitle } from "./ViewTitle";
import { Pause } from "./Pause";

const GRID = "mt-8 grid grid-cols-[repeat(auto-fill,minmax(220px,1fr))]";

export function OffersView() {
  const { t } = useT();
  const { data: catalog, failed } = useLoad(fetchCatalog);
  // Read on each creation of the view, so every opening of the tab starts from the address.
  const [selection, setSelection] = useState<Selection | null>(() => selectionFromQuery(window.location.search));

  const game = catalog && selection ? catalog.find((g) => g.slug === selection.game) : undefined;
  if (game && selection) {
    return <GameOffers key={game.slug} game={game} initialPlan={selection.plan} onBack={() => setSelection(null)} />;
  }

  return (
    <div className="p-8">
      <ViewTitle>{t("Offres", "Plans")}</ViewTitle>
      <p className="mt-3 text-mist-400">{t("Choisis un jeu pour voir ses offres.", "Pick a game to see its plans.")}</p>

      {failed && <p className="mt-8 text-mist-300">{t("Impossible de charger les offres.", "Couldn't load the plans.")}</p>}

      {!catalog && !failed && (
        <div className={`${GRID} gap-5`} data-testid="offers-loading">
          {[0, 1].map((i) => (
            <div key={i} className="aspect-[5/4] animate-pulse rounded-[30px] bg-night-800" />
          ))}
        </div>
      )}

      {catalog && catalog.length > 0 && (
        <ul className={`${GRID} gap-x-5 gap-y-8`}>
          {catalog.map((g, i) => (
            <GameTile key={g.slug} game={g} index={i} onPick={(plan) => setSelection({ game: g.slug, plan })} />
          ))}
        </ul>
      )}
    </div>
  );
}

function GameTile({ game, index, onPick }: { game: CatalogGame; index: number; onPick: (plan: string | null) => void }) {
  const { t, lang, locale } = useT();
  const lowest = lowestPrice(game);
  return (
    <li className="rise card-glow min-w-0" style={{ animationDelay: `${index * 60}ms` }}>
      <button
        type="button"
        data-toy-hover=""
        onClick={() => onPick(null)}
        className="peri-card relative flex aspect-[5/4] w-full flex-col justify-between rounded-[30px] p-5 text-left"
      >
        {lowest !== undefined ? (
          <span className="relative self-start rounded-full bg-night-950/35 px-3 py-1.5 text-xs font-semibold backdrop-blur-sm">
            {t(`dès ${formatEur(lowest, locale)} /mois`, `from ${formatEur(lowest, locale)} /mo`)}
            <Pause />
          </span>
        ) : (
          <span />
        )}
        <span className="pointer-events-none absolute inset-0 flex items-center justify-center">
          <ToyAnchor slug={game.slug} kind="card" tone="light" className="w-[44%] -translate-y-[8%]" />
        </span>
        <span className="relative block min-w-0">
          <span className="block text-xl font-black leading-tight">
            {game.name}
            <Pause />
          </span>
          <span className="block truncate text-sm text-white/75">{taglineOf(game, lang)}</span>
        </span>
      </button>
      <div className="mt-3 flex flex-wrap gap-2">
        {(game.plans ?? []).map((plan) => (
          <button
            key={plan.slug}
            type="button"
            onClick={() => onPick(plan.slug)}
            className={`rounded-full px-4 py-2 text-sm font-semibold transition-colors ${
              plan.popular === true ? "bg-peri-500 text-white hover:bg-peri-400" : "bg-night-800 text-mist-100 hover:bg-night-700"
            }`}
          >
            {plan.name} · {formatEur(plan.priceEur, locale)}
          </button>
        ))}
      </div>
    </li>
  );
}
