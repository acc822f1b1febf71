import { useT } from "../../views/lang";
import { updateNotice, useUpdateState } from "./notice";
import type { UpdateNotice, UpdateState } from "./update";

export interface UpdateBannerProps {
  orientation?: "horizontal" | "vertical";
  notice?: UpdateNotice;
}

type Shown = Extract<UpdateState, { step: "ready" | "installing" | "failed" }>;

const shown = (s: UpdateState): s is Shown => s.step === "ready" || s.step === "installing" || s.step === "failed";

/** The offer of a newer version, its progress and its failure; absent in every other step. */
export function UpdateBanner({ orientation = "horizontal", notice = updateNotice }: UpdateBannerProps) {
  const { t } = useT();
  const state = useUpdateState(notice);
  if (!shown(state)) return null;

  const form = orientation === "vertical" ? "flex-col p-3" : "mx-3 mb-2 flex-row items-center py-2 pr-2 pl-4";
  return (
    <div
      role="status"
      data-update-banner={orientation}
      className={`flex gap-3 rounded-[20px] bg-peri-500 text-white shadow-[0_12px_32px_-12px_rgba(8,8,11,0.6)] ${form}`}
    >
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-semibold">{line(state, t)}</p>
        {state.step === "installing" && state.percent !== 100 && <ProgressTrack percent={state.percent} />}
      </div>
      {state.step !== "installing" && (
        <button
          type="button"
          onClick={() => void notice.installUpdate()}
          className={`shrink-0 rounded-full bg-white px-4 py-2 text-[13px] font-semibold text-peri-600 transition-colors hover:bg-peri-100 ${
            orientation === "vertical" ? "w-full" : ""
          }`}
        >
          {state.step === "ready" ? t("Mettre à jour", "Update") : t("Réessayer", "Retry")}
        </button>
      )}
    </div>
  );
}

function line(state: Shown, t: (fr: string, en: string) => string): string {
  if (state.step === "ready") return t(`Version ${state.version} disponible`, `Version ${state.version} is out`);
  if (state.step === "failed") return t("La mise à jour a échoué.", "The update failed.");
  if (state.percent === 100) return t("Redémarrage…", "Restarting…");
  if (state.percent === null) return t("Mise à jour… ", "Updating… ");
  return t(`Mise à jour… ${state.percent} %`, `Updating… ${state.percent}%`);
}

function ProgressTrack({ percent }: { percent: number | null }) {
  return (
    <div data-update-progress className="mt-1.5 h-1 overflow-hidden rounded-full bg-night-950/30">
      {percent === null ? (
        <div className="h-full w-1/3 animate-pulse rounded-full bg-white" />
      ) : (
        <div className="h-full rounded-full bg-white transition-[width]" style={{ width: `${percent}%` }} />
      )}
    </div>
  );
}
