/** The page's one rest flag, and the hooks by which screens hold it and keep the address. */
import { useEffect } from "react";
import { createRestFlag, replaceAddress } from "./rest";

export const pageRest = createRestFlag(document.documentElement, ["start"], () => document.hidden);

/** Holds the page's rest flag for `reason` while `holding`, and lets go when the caller goes. */
export function useRestHold(reason: string, holding: boolean, flag = pageRest): void {
  useEffect(() => {
    flag.hold(reason, holding);
    return () => flag.hold(reason, false);
  }, [flag, reason, holding]);
}

/** Holds the page's rest flag for `reason` while the screen is still `busy` drawing (while the page is visible). */
export function useDrawingHold(reason: string, busy: boolean, flag = pageRest): void {
  useEffect(() => {
    flag.drawing(reason, busy);
    return () => flag.drawing(reason, false);
  }, [flag, reason, busy]);
}

/** Keeps `keys` in the address while the caller shows them, and takes them out when it goes. */
export function useAddress(keys: Readonly<Record<string, string | null>>): void {
  const text = JSON.stringify(keys);
  useEffect(() => {
    const shown = JSON.parse(text) as Record<string, string | null>;
    replaceAddress(window, shown);
    return () => replaceAddress(window, Object.fromEntries(Object.keys(shown).map((k) => [k, null])));
  }, [text]);
}
