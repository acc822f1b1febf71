import { readFileSync } from "node:fs";
import path from "node:path";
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

  // A dot naming a colour the theme does not define would render as no dot at all.
  test("every dot is a colour the theme defines, every label is set in both languages", () => {
    const theme = readFileSync(path.resolve("ui/theme/index.css"), "utf8");
    const defined = new Set([...theme.matchAll(/^\s*--color-([\w-]+):/gm)].map((m) => m[1]));
    for (const entry of [...Object.values(SERVER_STATUS), ...Object.values(ORDER_STATUS)]) {
      const name = /^var\(--color-([\w-]+)\)$/.exec(entry.dot)?.[1];
      expect(name && defined.has(name), entry.dot).toBe(true);
      expect(entry.fr.trim() && entry.en.trim(), JSON.stringify(entry)).toBeTruthy();
    }
    expect(defined.has("mist-500")).toBe(true); // the unknown state's dot
  });

  test.each(["CANCELLED", "running", "", "toString", "__proto__"])("unknown %j is shown as sent, neutral dot", (s) => {
    expect(serverStatus(s, "en")).toEqual({ label: s, dot: "var(--color-mist-500)" });
    expect(orderStatus(s, "fr")).toEqual({ label: s, dot: "var(--color-mist-500)" });
  });
});
