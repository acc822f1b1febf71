/** The page's one update notice, and the hook by which banners and statuses read it. */
import { useSyncExternalStore } from "react";
import { hostPresent } from "./bridge";
import { hostUpdater } from "./hostService";
import { createUpdateNotice, type UpdateNotice, type UpdateState } from "./update";

// `mock` is read once, when the script loads; the demo update exists only without the host.
const mock = typeof location !== "undefined" ? new URLSearchParams(location.search).get("mock") : null;

export const updateNotice: UpdateNotice = createUpdateNotice({
  updater: hostUpdater,
  demo: !hostPresent && mock === "update",
});

export function useUpdateState(notice: UpdateNotice = updateNotice): UpdateState {
  return useSyncExternalStore(notice.store.subscribe, notice.store.get);
}
