import type { GameSlug, ServerRecord } from "../session/services/api";
import { formatDate, formatPlain } from "./format";

/** The list is read again on this fixed beat, whether or not the last answer came. */
export const REFRESH_MS = 20_000;

export interface StageToy {
  slug: GameSlug;
  /** Percentages of the picture's side. */
  left: number;
  top: number;
  width: number;
}

/** Where the five toys stand in the empty state's square picture, in page order. */
export const EMPTY_STAGE_TOYS: readonly StageToy[] = [
  { slug: "minecraft", left: 24, top: 10, width: 50 },
  { slug: "cs2", left: 0, top: 4, width: 26 },
  { slug: "valheim", left: 2, top: 56, width: 32 },
  { slug: "rust", left: 66, top: 54, width: 30 },
  { slug: "palworld", left: 74, top: 4, width: 22 },
];

export type ServersShown = "loading" | "failed" | "empty" | "cards";

/** What the view draws from its two values: the last list (or none yet) and the failure flag. */
export function serversShown(list: readonly ServerRecord[] | null, failed: boolean): ServersShown {
  if (list === null) return failed ? "failed" : "loading";
  return list.length === 0 ? "empty" : "cards";
}

type T = (fr: string, en: string) => string;

export function planLine(planName: string, t: T): string {
  return t(`Offre ${planName}`, `${planName} plan`);
}

/** MiB shown as GB, as a plain number: 6144 → "6", 1536 → "1.5". */
export function memoryGb(ramMb: number): string {
  return formatPlain(ramMb / 1024);
}

export function specLine(server: ServerRecord, t: T, locale: string): string {
  const unit = t("Go", "GB");
  const { ramMb, vcpu, diskGb } = server.plan;
  let line = `${memoryGb(ramMb)} ${unit} · ${formatPlain(vcpu)} vCPU · ${formatPlain(diskGb)} ${unit} SSD`;
  if (server.expiresAt) {
    // The date never breaks across lines: its spaces are no-break spaces.
    const date = formatDate(server.expiresAt, locale).replace(/ /g, "\u00a0");
    line += ` · ${t("renouvellement le", "renews on")} ${date}`;
  }
  return line;
}
