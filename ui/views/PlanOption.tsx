import type { CatalogPlan } from "../session/services/api";
import { formatEur } from "./format";
import { Icons } from "./Icons";
import { useT } from "./lang";

export interface PlanOptionProps {
  plan: CatalogPlan;
  active: boolean;
  /** Whether the game has more than one plan: a lone plan needs no "popular" tag. */
  many: boolean;
  onPick: () => void;
}

/** One option of the plan radio group; only the chosen one is a tab stop, the arrows move the choice. */
export function PlanOption({ plan, active, many, onPick }: PlanOptionProps) {
  const { t, locale } = useT();
  return (
    <button
      type="button"
      role="radio"
      aria-checked={active}
      tabIndex={active ? 0 : -1}
      onClick={onPick}
      className={`group flex w-full items-center gap-3 rounded-[20px] px-4 py-3 text-left transition-colors ${
        active ? "peri-card text-white" : "bg-night-800 hover:bg-night-700"
      }`}
    >
      {active ? (
        <span className="flex size-5 shrink-0 items-center justify-center rounded-full bg-white text-peri-600">
          <Icons.Check size={12} />
        </span>
      ) : (
        // Under the pointer the row turns night-700, the ring's own colour: the ring lightens to stay visible.
        <span
          data-plan-marker=""
          className="size-5 shrink-0 rounded-full ring-2 ring-night-700 ring-inset transition-colors group-hover:ring-mist-500"
        />
      )}
      <span className="min-w-0 flex-1 truncate text-[15px] font-semibold">{plan.name}</span>
      {plan.popular === true && many && (
        <span
          className={`rounded-full px-2 py-0.5 text-[11px] font-semibold text-white ${
            active ? "bg-night-950/30" : "bg-peri-500"
          }`}
        >
          {t("Populaire", "Popular")}
        </span>
      )}
      <span className="whitespace-nowrap">
        <span className="text-[17px] font-black tabular-nums">{formatEur(plan.priceEur, locale)}</span>{" "}
        <span className={`text-xs ${active ? "text-white/80" : "text-mist-400"}`}>{t("/mois", "/mo")}</span>
      </span>
    </button>
  );
}
