import { describe, expect, test } from "vitest";
import { formatAmount, formatDate, formatEur, formatPlain, UNKNOWN_DATE } from "./format";

// Intl puts a no-break space (U+00A0) before € and a narrow no-break space (U+202F)
// between French thousands.
const NBSP = "\u00a0";
const NNBSP = "\u202f";

describe("formatters", () => {
  test.each([
    [() => formatEur(11.99, "fr-FR"), `11,99${NBSP}€`],
    [() => formatEur(11.99, "en-IE"), "€11.99"],
    [() => formatEur(4, "fr-FR"), `4,00${NBSP}€`],
    [() => formatEur(4, "en-IE"), "€4.00"],
    [() => formatEur(1234.5, "fr-FR"), `1${NNBSP}234,50${NBSP}€`],
    [() => formatEur(1234.5, "en-IE"), "€1,234.50"],
    [() => formatAmount(1199, "eur", "fr-FR"), `11,99${NBSP}€`],
    [() => formatAmount(899, "eur", "en-IE"), "€8.99"],
    [() => formatAmount(1199, "EUR", "en-IE"), "€11.99"],
    [() => formatAmount(500, "usd", "en-IE"), "US$5.00"],
    [() => formatAmount(1199, "not a code", "en-IE"), "11.99 NOT A CODE"],
    [() => formatDate("2027-01-14T12:00:00Z", "fr-FR"), "14 janvier 2027"],
    [() => formatDate("2027-01-14T12:00:00Z", "en-IE"), "14 January 2027"],
    [() => formatDate("not a date", "fr-FR"), UNKNOWN_DATE],
    [() => formatDate("", "en-IE"), UNKNOWN_DATE],
    [() => formatDate(null as unknown as string, "en-IE"), UNKNOWN_DATE],
  ])("%#: %s", (run, want) => {
    expect(run()).toBe(want);
  });

  test.each([
    [6144 / 1024, "6"],
    [1536 / 1024, "1.5"],
    [1.5, "1.5"],
    [12000, "12000"],
    [0.1 + 0.2, "0.3"],
  ])("plain number %s → %s", (n, want) => {
    expect(formatPlain(n)).toBe(want);
  });
});
