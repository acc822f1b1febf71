import { describe, expect, it } from "vitest";
import type { HostChannel, Invoke } from "./bridge";
import { createHostUpdater } from "./hostService";
import type { UpdateEvent } from "./service";

describe("the host's updater over the bridge", () => {
  function bridge(answers: Record<string, unknown>) {
    const calls: [string, Record<string, unknown> | undefined][] = [];
    const call = (async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      const answer = answers[cmd];
      if (answer instanceof Error) throw answer;
      return answer;
    }) as Invoke;
    const made: HostChannel<unknown>[] = [];
    const makeChannel = <T>(onmessage: (m: T) => void) => {
      const c = { onmessage } as HostChannel<T>;
      made.push(c as HostChannel<unknown>);
      return c;
    };
    return { updater: createHostUpdater(call, makeChannel), calls, made };
  }

  it.each([
    [null, null],
    [
      { rid: 3, version: "0.3.0", body: "notes" },
      { rid: 3, version: "0.3.0", body: "notes" },
    ],
  ])("a check answered %o finds %o", async (answer, found) => {
    const { updater, calls } = bridge({ "updater:check": answer });
    expect(await updater.check()).toEqual(found);
    expect(calls).toEqual([["updater:check", undefined]]);
  });

  it.each([[{ rid: 3 }], ["0.3.0"], [new Error("feed answered 500")]])("a check answered %o fails", async (answer) => {
    const { updater } = bridge({ "updater:check": answer });
    await expect(updater.check()).rejects.toBeDefined();
  });

  it("installs the release by its handle with a progress channel, and restarts", async () => {
    const { updater, calls, made } = bridge({ "updater:download_and_install": null, "restart:restart": null });
    const seen: UpdateEvent[] = [];
    await updater.downloadAndInstall({ version: "0.3.0", rid: 3 }, (m) => seen.push(m));
    await updater.restart();
    expect(calls).toEqual([
      ["updater:download_and_install", { rid: 3, onEvent: made[0] }],
      ["restart:restart", undefined],
    ]);
    made[0]!.onmessage({ event: "Started", data: { contentLength: 10 } });
    expect(seen).toEqual([{ event: "Started", data: { contentLength: 10 } }]);
  });
});
