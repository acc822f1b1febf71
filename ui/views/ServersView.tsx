import { useCallback } from "react";
import { fetchServers, type ServerRecord } from "../session/services/api";
import { useLoad } from "./load";
import { ToyAnchor } from "../toys/ToyAnchor";
import { CopyButton } from "./CopyButton";
import { Icons } from "./Icons";
import { useT } from "./lang";
import { EMPTY_STAGE_TOYS, planLine, REFRESH_MS, serversShown, specLine } from "./servers";
import { serverStatus } from "./status";
import { StatusBadge } from "./StatusBadge";
import { ViewTitle } from "./ViewTitle";
import { Pause } from "./Pause";

export interface ServersViewProps {
  token: string;
  onSignOut: () => void;
  onShop: () => void;
}

const GRID = "mt-8 grid grid-cols-[repeat(auto-fill,minmax(220px,1fr))] gap-5";

export function ServersView({ token, onSignOut, onShop }: ServersViewProps) {
  const { t } = useT();
  const load = useCallback(() => fetchServers(token), [token]);
  const { data: list, failed } = useLoad(load, { refreshMs: REFRESH_MS, onSignOut });

  const shown = serversShown(list, failed);
  return (
    <div className="p-8">
      <ViewTitle>{t("Mes serveurs", "My servers")}</ViewTitle>
      <p className="mt-3 text-mist-400">{t("Tes serveurs de jeu et leur état.", "Your game servers and their status.")}</p>

      {shown === "loading" && (
        <div className={GRID} data-testid="servers-loading">
          {[0, 1, 2].map((i) => (
            <div key={i} className="aspect-square animate-pulse rounded-[30px] bg-night-800" />
          ))}
        </div>
      )}

      {shown === "failed" && (
        <p className="mt-8 text-mist-300">
          {t(
            "Impossible de charger tes serveurs. Nouvel essai dans quelques secondes…",
            "Couldn't load your servers. Retrying in a few seconds…",
          )}
        </p>
      )}

      {shown === "empty" && <EmptyServers onShop={onShop} />}

      {shown === "cards" && list && (
        <ul className={GRID}>
          {list.map((server, i) => (
            <ServerCard key={server.id} server={server} index={i} />
          ))}
        </ul>
      )}
    </div>
  );
}

function ServerCard({ server, index }: { server: ServerRecord; index: number }) {
  const { t, lang, locale } = useT();
  const status = serverStatus(server.status, lang);
  return (
    <li className="rise min-w-0" style={{ animationDelay: `${index * 60}ms` }}>
      <div data-toy-hover="" className="peri-card relative flex aspect-square flex-col justify-between rounded-[30px] p-5">
        <StatusBadge label={status.label} dot={status.dot} className="relative self-start" />
        <Pause />
        <div className="pointer-events-none absolute inset-0 flex items-center justify-center">
          <ToyAnchor slug={server.game.slug} kind="card" tone="light" className="w-[48%] -translate-y-[6%]" />
        </div>
        <div className="relative min-w-0">
          <h2 className="truncate text-xl font-black leading-tight">{server.name}</h2>
          {/* the pauses stand inside the lines: between two blocks one would draw a line of its own */}
          <p className="truncate text-sm text-white/75">
            <Pause />
            {server.game.name} · {planLine(server.plan.name, t)}
            <Pause />
          </p>
        </div>
      </div>
      <div className="mt-2 flex items-center gap-2 rounded-full bg-night-800 py-1 pr-1 pl-5">
        {server.address ? (
          <>
            <span className="selectable min-w-0 flex-1 truncate font-mono text-sm text-mist-100">{server.address}</span>
            <CopyButton value={server.address} className="text-mist-400 hover:bg-night-700 hover:text-white" />
          </>
        ) : (
          <span className="py-2 text-sm text-mist-500">
            {t("Adresse disponible une fois déployé", "Address available once deployed")}
          </span>
        )}
      </div>
      <p className="mt-2 px-5 text-xs text-mist-500">
        <Pause />
        {specLine(server, t, locale)}
      </p>
    </li>
  );
}

function EmptyServers({ onShop }: { onShop: () => void }) {
  const { t } = useT();
  return (
    <section className="stage rise mt-8 grid grid-cols-2 items-center gap-6 overflow-hidden rounded-[32px] p-10 text-night-950">
      <div>
        <h2 className="text-[clamp(2.5rem,4.6vw,4.25rem)] font-black leading-[0.95]">
          {t("Pas encore de serveur.", "No server yet.")}
        </h2>
        <p className="mt-5 max-w-sm text-[17px] leading-snug text-night-950/75">
          {t(
            "Choisis un jeu et une offre : ton serveur apparaîtra ici.",
            "Pick a game and a plan: your server will show up here.",
          )}
        </p>
        <button
          type="button"
          onClick={onShop}
          className="mt-8 inline-flex items-center gap-1.5 rounded-full bg-night-950 px-6 py-3.5 text-[15px] font-semibold text-white transition-colors hover:bg-night-800"
        >
          {t("Voir les offres", "See plans")}
          <Icons.Arrow size={16} />
        </button>
      </div>
      <div className="relative aspect-square">
        {EMPTY_STAGE_TOYS.map((toy) => (
          <div key={toy.slug} className="absolute" style={{ left: `${toy.left}%`, top: `${toy.top}%`, width: `${toy.width}%` }}>
            <ToyAnchor slug={toy.slug} kind="card" tone="dark" turn className="w-full" />
          </div>
        ))}
      </div>
    </section>
  );
}
