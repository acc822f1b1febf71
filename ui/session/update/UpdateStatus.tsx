import { useT } from "../../views/lang";
import { updateNotice, useUpdateState } from "./notice";
import type { UpdateNotice, UpdateState } from "./update";

export interface UpdateStatusProps {
  /** The application's version text: the host's, or "dev" without the host. */
  version: string;
  notice?: UpdateNotice;
}

/** The account view's compact form of the update state, with its one button. */
export function UpdateStatus({ version, notice = updateNotice }: UpdateStatusProps) {
  const { t } = useT();
  const state = useUpdateState(notice);
  const status = statusLine(state, t);
  const offered = state.step === "ready" || state.step === "failed";
  const busy = state.step === "checking" || state.step === "installing";
  return (
    <div className="flex flex-col items-start">
      <p className="text-lg font-semibold" data-testid="app-version">
        {version}
      </p>
      {/* the line's room is kept in every step, so the tile keeps its height as the step changes */}
      <div className="min-h-4">
        {status && (
          <p data-update-status={state.step} className={`text-xs ${status.ok ? "text-ok" : "text-mist-400"}`}>
            {status.text}
          </p>
        )}
      </div>
      {offered ? (
        <button
          type="button"
          onClick={() => void notice.installUpdate()}
          className="mt-2 rounded-full bg-peri-500 px-3.5 whitespace-nowrap py-1.5 text-xs font-semibold text-white transition-colors hover:bg-peri-400"
        >
          {t("Mettre à jour", "Update")}
        </button>
      ) : (
        <button
          type="button"
          disabled={busy}
          onClick={() => void notice.checkForUpdate(true)}
          className="mt-2 rounded-full bg-night-700 px-3.5 whitespace-nowrap py-1.5 text-xs font-semibold text-mist-100 transition-colors enabled:hover:bg-peri-500 enabled:hover:text-white disabled:opacity-60"
        >
          {t("Rechercher les mises à jour", "Check for updates")}
        </button>
      )}
    </div>
  );
}

function statusLine(state: UpdateState, t: (fr: string, en: string) => string): { text: string; ok: boolean } | null {
  switch (state.step) {
    case "idle":
      return null;
    case "checking":
      return { text: t("Recherche…", "Checking…"), ok: false };
    case "uptodate":
      return { text: t("À jour", "Up to date"), ok: true };
    case "unreachable":
      return { text: t("Impossible de vérifier", "Couldn't check"), ok: false };
    case "ready":
      return { text: t(`${state.version} disponible`, `${state.version} is out`), ok: true };
    case "installing":
      return { text: t("Installation…", "Installing…"), ok: false };
    case "failed":
      return { text: t("Échec de la mise à jour", "Update failed"), ok: false };
  }
}
