import type { ReactNode } from "react";
import { service } from "../session/services/current";
import { BrandMark } from "./BrandMark";
import { useT } from "./lang";

export interface TitleBarProps {
  onPeri?: boolean;
  /** Controls placed before the F3 hint (the sign-in screen's language switch). */
  extra?: ReactNode;
}

/** Asks the host for a window operation; outside the host, and on failure, nothing happens. */
export function windowOp(op: "minimize" | "close"): void {
  service()
    .windowOp(op)
    .catch(() => {});
}

export function TitleBar({ onPeri = false, extra }: TitleBarProps) {
  const { t } = useT();
  const key = onPeri ? "bg-night-950/10 text-night-900/70" : "bg-white/5 text-mist-500";
  const btn = onPeri ? "text-night-900/70 hover:bg-night-950/10" : "text-mist-500 hover:bg-white/5 hover:text-mist-100";
  const base = "flex h-9 w-10 items-center justify-center rounded-full transition-colors";
  return (
    <header data-drag-region="true" className="relative z-40 flex h-11 w-full shrink-0 items-center justify-between pr-1 pl-4">
      <div data-drag-region="true" className="pointer-events-none">
        <BrandMark size={18} onPeri={onPeri} />
      </div>
      <div className="flex items-center gap-0.5">
        {extra}
        <kbd
          title={t("F3 affiche ou masque Zelvo", "F3 shows or hides Zelvo")}
          className={`mr-1 rounded-[6px] px-1.5 py-0.5 font-sans text-[11px] font-semibold ${key}`}
        >
          F3
        </kbd>
        <button
          type="button"
          aria-label={t("Réduire", "Minimize")}
          className={`${base} ${btn}`}
          onClick={() => windowOp("minimize")}
        >
          <svg viewBox="0 0 10 10" width={10} height={10} fill="none" stroke="currentColor" strokeWidth={1} aria-hidden="true">
            <path d="M0 5h10" />
          </svg>
        </button>
        <button
          type="button"
          aria-label={t("Fermer", "Close")}
          className={`${base} ${onPeri ? "text-night-900/70" : "text-mist-500"} hover:bg-[#e5484d] hover:text-white`}
          onClick={() => windowOp("close")}
        >
          <svg viewBox="0 0 10 10" width={10} height={10} fill="none" stroke="currentColor" strokeWidth={1} aria-hidden="true">
            <path d="M0 0l10 10M10 0L0 10" />
          </svg>
        </button>
      </div>
    </header>
  );
}
