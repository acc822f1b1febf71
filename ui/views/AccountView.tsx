import { useCallback } from "react";
import { fetchOrders, type OrderRecord, type UserRecord } from "../session/services/api";
import { useLoad } from "./load";
import { UpdateStatus } from "../session/update/UpdateStatus";
import { billingShown, DEV_VERSION, handleOf, readAppVersion } from "./account";
import { Avatar } from "./Avatar";
import { formatAmount, formatDate } from "./format";
import { Icons } from "./Icons";
import { LanguageSwitch } from "./LanguageSwitch";
import { useT } from "./lang";
import { orderStatus } from "./status";
import { ViewTitle } from "./ViewTitle";
import { Pause } from "./Pause";

export interface AccountViewProps {
  me: UserRecord;
  token: string;
  onSignOut: () => void;
}

export function AccountView({ me, token, onSignOut }: AccountViewProps) {
  const { t, locale } = useT();
  const version = useLoad(readAppVersion).data ?? DEV_VERSION;
  const load = useCallback(() => fetchOrders(token), [token]);
  const { data: orders, failed } = useLoad(load, { onSignOut });

  const handle = handleOf(me.username);
  const billing = billingShown(orders, failed);
  return (
    <div className="p-8">
      <ViewTitle>{t("Compte", "Account")}</ViewTitle>

      <section className="peri-card rise mt-8 flex items-center gap-5 rounded-[30px] p-6">
        <Avatar name={me.name} image={me.image} size={72} onPeri />
        <div className="min-w-0 flex-1">
          <p className="truncate text-3xl font-black leading-tight">{me.name}</p>
          {handle && <p className="truncate text-white/75">{handle}</p>}
        </div>
        {me.verified ? (
          <span className="inline-flex shrink-0 items-center gap-1.5 rounded-full bg-night-950/35 px-3 py-1.5 text-xs font-semibold">
            <Icons.Check size={14} />
            {t("Vérifié", "Verified")}
          </span>
        ) : (
          <span className="shrink-0 rounded-full bg-night-950/35 px-3 py-1.5 text-xs font-semibold text-white/80">
            {t("Non vérifié", "Not verified")}
          </span>
        )}
      </section>

      {/* Equal columns wherever their contents fit; where the French check button would
          wrap (the 960 px window), the version tile keeps it on one line and the other two
          share what is left. */}
      <section className="rise mt-5 grid grid-cols-[repeat(3,minmax(max-content,1fr))] gap-3" style={{ animationDelay: "60ms" }}>
        <div className="rounded-[24px] bg-night-800 p-5">
          <p className="text-xs text-mist-500">{t("Membre depuis", "Member since")}</p>
          <p className="mt-1 text-lg font-semibold">{formatDate(me.memberSince, locale)}</p>
        </div>
        <div className="rounded-[24px] bg-night-800 p-5">
          <p className="text-xs text-mist-500">{t("Version de l'app", "App version")}</p>
          <div className="mt-1">
            <UpdateStatus version={version} />
          </div>
        </div>
        <div className="rounded-[24px] bg-night-800 p-5">
          <p className="text-xs text-mist-500">{t("Langue", "Language")}</p>
          <LanguageSwitch tone="light" className="mt-1.5 -ml-0.5 w-fit" />
        </div>
      </section>

      <section className="rise mt-8" style={{ animationDelay: "120ms" }}>
        <h2 className="text-xl font-black">{t("Facturation", "Billing")}</h2>
        {billing === "failed" && (
          <p className="mt-2 text-sm text-mist-300">{t("Impossible de charger tes commandes.", "Couldn't load your orders.")}</p>
        )}
        {billing === "loading" && (
          <div data-testid="orders-loading" className="mt-3 h-24 animate-pulse rounded-[24px] bg-night-800" />
        )}
        {billing === "empty" && (
          <p className="mt-3 rounded-[24px] bg-night-800 px-5 py-4 text-sm text-mist-400">
            {t("Aucune commande. Tes factures apparaîtront ici.", "No orders yet. Your invoices will show up here.")}
          </p>
        )}
        {billing === "list" && orders && (
          <ul className="mt-3 overflow-hidden rounded-[24px] bg-night-800">
            {orders.map((order, i) => (
              <OrderRow key={order.id} order={order} first={i === 0} />
            ))}
          </ul>
        )}
      </section>

      <button
        type="button"
        onClick={onSignOut}
        className="mt-8 rounded-full px-6 py-3 text-sm font-semibold text-mist-300 ring-1 ring-night-700 ring-inset transition-colors hover:bg-night-800 hover:text-white"
      >
        {t("Se déconnecter", "Sign out")}
      </button>
    </div>
  );
}

function OrderRow({ order, first }: { order: OrderRecord; first: boolean }) {
  const { lang, locale } = useT();
  const status = orderStatus(order.status, lang);
  return (
    <li className={`flex items-center gap-3 px-5 py-3.5 ${first ? "" : "border-t border-white/5"}`}>
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-semibold">
          {order.game.name} · {order.plan.name}
          <Pause />
        </p>
        <p className="flex items-center gap-1.5 text-xs text-mist-500">
          <span className="size-1.5 shrink-0 rounded-full" style={{ background: status.dot }} aria-hidden="true" />
          {status.label} · {formatDate(order.createdAt, locale)}
          <Pause />
        </p>
      </div>
      <span className="text-sm font-semibold tabular-nums">{formatAmount(order.amountCents, order.currency, locale)}</span>
    </li>
  );
}
