// Prices, amounts and dates through the platform's own locale data.

export function formatEur(amount: number, locale: string): string {
  return new Intl.NumberFormat(locale, {
    style: "currency",
    currency: "EUR",
    minimumFractionDigits: 2,
    maximumFractionDigits: 2,
  }).format(amount);
}

/** minorUnits are hundredths of `currency` (a code in any case, such as "eur"). */
export function formatAmount(minorUnits: number, currency: string, locale: string): string {
  const code = String(currency).toUpperCase();
  const value = minorUnits / 100;
  try {
    return new Intl.NumberFormat(locale, { style: "currency", currency: code }).format(value);
  } catch {
    // Not an ISO 4217 code: still show the amount rather than fail the whole view.
    return `${new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(value)} ${code}`.trim();
  }
}

/** Shown for a timestamp that cannot be read. */
export const UNKNOWN_DATE = "—";

/** Day, full month name and year, in the machine's time zone. */
export function formatDate(timestamp: string, locale: string): string {
  if (typeof timestamp !== "string") return UNKNOWN_DATE;
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return UNKNOWN_DATE;
  return new Intl.DateTimeFormat(locale, { day: "numeric", month: "long", year: "numeric" }).format(date);
}

/** Sizes and counts in texts: no grouping, a decimal point, no trailing zeros. */
export function formatPlain(n: number): string {
  if (!Number.isFinite(n)) return String(n);
  return String(Number(n.toFixed(6)));
}
