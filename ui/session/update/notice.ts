/** The page's one update notice, and the hook by which banners and statuses read it. */
import { useSyncExternalStore } from "react";
import { service } from "../services/current";
import { createUpdateNotice, type UpdateNotice, type UpdateState } from "./update";

// `mock` is read once, when the script loads; the demo update exists only without the host.
const mock = typeof location !== "undefined" ? new URLSearchParams(location.search).get("mock") : null;

// The page's service, chosen once, says whether there is a host to update.
const updater = service().updater();

export const updateNotice: UpdateNotice = createUpdateNotice({
  updater,
  demo: !updater && mock === "update",
});

export function useUpdateState(notice: UpdateNotice = updateNotice): UpdateState {
  return useSyncExternalStore(notice.store.subscribe, notice.store.get);
}
