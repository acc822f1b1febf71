/**
 * The host's updater and restart facility over the command bridge. A check answers
 * null or the release with the host's handle `rid`; the install streams its progress
 * on the `onEvent` channel and, where the installer takes over, never answers at all.
 */
import { channel, invoke } from "./bridge";
import type { UpdateDescriptor, UpdateEvent, Updater } from "./update";

export const hostUpdater: Updater = {
  async check() {
    const found = await invoke<unknown>("updater:check");
    if (found === null || found === undefined) return null;
    if (typeof found !== "object" || typeof (found as { version?: unknown }).version !== "string")
      throw new Error("unexpected update answer");
    return found as UpdateDescriptor;
  },
  async downloadAndInstall(update, onEvent) {
    const onMessage = channel<UpdateEvent>(onEvent);
    if (!onMessage) throw new Error("no host");
    await invoke("updater:download_and_install", { rid: update.rid, onEvent: onMessage });
  },
  async restart() {
    await invoke("restart:restart");
  },
};
