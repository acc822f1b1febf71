import type { OrderStatus, ServerStatus } from "../session/services/records";
import type { Lang } from "./lang";

/** A dot colour as a CSS value of a theme colour, usable in inline styles. */
export type DotColor = string;

export interface StatusEntry {
  fr: string;
  en: string;
  dot: DotColor;
}

export interface StatusLook {
  label: string;
  dot: DotColor;
}

const c = (name: string): DotColor => `var(--color-${name})`;

export const SERVER_STATUS: Readonly<Record<ServerStatus, StatusEntry>> = {
  PENDING: { fr: "En attente", en: "Pending", dot: c("mist-400") },
  PROVISIONING: { fr: "Déploiement…", en: "Deploying…", dot: c("warn") },
  RUNNING: { fr: "En ligne", en: "Online", dot: c("ok") },
  STOPPED: { fr: "Arrêté", en: "Stopped", dot: c("mist-500") },
  SUSPENDED: { fr: "Suspendu", en: "Suspended", dot: c("danger") },
  TERMINATED: { fr: "Résilié", en: "Cancelled", dot: c("mist-500") },
};

export const ORDER_STATUS: Readonly<Record<OrderStatus, StatusEntry>> = {
  PENDING: { fr: "En attente", en: "Pending", dot: c("warn") },
  PAID: { fr: "Payée", en: "Paid", dot: c("ok") },
  FAILED: { fr: "Échouée", en: "Failed", dot: c("danger") },
  REFUNDED: { fr: "Remboursée", en: "Refunded", dot: c("mist-400") },
  CANCELED: { fr: "Annulée", en: "Cancelled", dot: c("mist-500") },
};

function look(table: Readonly<Record<string, StatusEntry>>, status: string, lang: Lang): StatusLook {
  const entry = Object.prototype.hasOwnProperty.call(table, status) ? table[status] : undefined;
  // A status the tables do not know is shown as sent, with a neutral dot.
  if (!entry) return { label: String(status ?? ""), dot: c("mist-500") };
  return { label: entry[lang], dot: entry.dot };
}

export function serverStatus(status: string, lang: Lang): StatusLook {
  return look(SERVER_STATUS, status, lang);
}

export function orderStatus(status: string, lang: Lang): StatusLook {
  return look(ORDER_STATUS, status, lang);
}
