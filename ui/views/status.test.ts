import { describe, expect, test } from "vitest";
import { ORDER_STATUS, orderStatus, SERVER_STATUS, serverStatus } from "./status";

describe("status lookups", () => {
  test.each([
    [serverStatus("PROVISIONING", "en"), "Deploying…", "warn"],
    [serverStatus("PENDING", "fr"), "En attente", "mist-400"],
    [serverStatus("TERMINATED", "en"), "Cancelled", "mist-500"],
    [orderStatus("PENDING", "fr"), "En attente", "warn"],
    [orderStatus("CANCELED", "en"), "Cancelled", "mist-500"],
    [orderStatus("FAILED", "fr"), "Échouée", "danger"],
  ])("%#: %o", (got, label, dot) => {
    expect(got).toEqual({ label, dot: `var(--color-${dot})` });
  });

  test("the ellipsis is the single character", () => {
    expect(SERVER_STATUS.PROVISIONING.fr).toBe("Déploiement\u2026");
    expect(SERVER_STATUS.PROVISIONING.en).toBe("Deploying\u2026");
  });

  test("tables list their states in order", () => {
    expect(Object.keys(SERVER_STATUS)).toEqual(["PENDING", "PROVISIONING", "RUNNING", "STOPPED", "SUSPENDED", "TERMINATED"]);
    expect(Object.keys(ORDER_STATUS)).toEqual(["PENDING", "PAID", "FAILED", "REFUNDED", "CANCELED"]);
  });

  test.each(["CANCELLED", "running", "", "toString", "__proto__"])("unknown %j is shown as sent, neutral dot", (s) => {
    expect(serverStatus(s, "en")).toEqual({ label: s, dot: "var(--color-mist-500)" });
    expect(orderStatus(s, "fr")).toEqual({ label: s, dot: "var(--color-mist-500)" });
  });
});
