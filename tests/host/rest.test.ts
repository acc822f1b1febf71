/**
 * The page at rest: hidden long enough (here 2 s, a test build's setting), the host ends
 * the web process once the page agrees; shown again, the page comes back in a new one at
 * the same screen. The driver's session ends with the first web process, so what follows
 * is read from the host's lines on standard error, the processes, the development
 * service's requests and the window's own pixels.
 */
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, expect, test } from "vitest";
import {
  descendants,
  driveHost,
  findWindow,
  sleep,
  until,
  webProcesses,
  xdo,
  type Desktop,
  type Driver,
  startSignInWorld,
  type SignInWorld,
} from "./harness";

const run = promisify(execFile);

let world: SignInWorld;
let desktop: Desktop;
let service: SignInWorld["service"];
beforeAll(async () => {
  // A session the keyring keeps: one held in memory only would be lost by a reload.
  world = await startSignInWorld();
  ({ desktop, service } = world);
});
afterAll(async () => {
  await world?.stop();
});

const requests = async () =>
  ((await (await fetch(`${service.base}/_control/requests`)).json()) as { method: string; path: string }[]).map(
    (r) => `${r.method} ${r.path}`,
  );
const click = async (d: Driver, selector: string, text: RegExp) => {
  const r = await d.exec<unknown>(
    `const b = [...document.querySelectorAll(arguments[0])].find((e) => new RegExp(arguments[1]).test(e.textContent));
     if (!b) return "nothing to press";
     b.click(); return "";`,
    selector,
    text.source,
  );
  if (r) throw new Error(`${String(r)}: ${text}`);
};

/** How far apart two pictures of the window are: 0 the same, 1 all different. */
async function difference(a: Buffer, b: Buffer): Promise<number> {
  const dir = mkdtempSync(path.join(tmpdir(), "zelvo-rest-"));
  writeFileSync(`${dir}/a.png`, a);
  writeFileSync(`${dir}/b.png`, b);
  // compare prints the metric on standard error and exits 1 when the pictures differ
  const r = await run("compare", ["-metric", "RMSE", `${dir}/a.png`, `${dir}/b.png`, "null:"]).catch(
    (e: { stderr: string }) => e,
  );
  rmSync(dir, { recursive: true, force: true });
  return Number(/\(([\d.e-]+)\)/.exec(r.stderr)?.[1] ?? NaN);
}
const picture = async (id: string) =>
  (await run("import", ["-window", id, "png:-"], { env: desktop.env, encoding: "buffer", maxBuffer: 1 << 26 })).stdout;

test("after its time hidden the web process ends; shown again, the same game page comes back in a new one", async () => {
  const d = await driveHost(desktop, [], { ZELVO_REST_AFTER_MS: "2000" });
  const err = (from = 0) => d.stderr().slice(from);
  try {
    await until(
      async () => /Discord/.test(await d.exec<string>(`return document.body.innerText;`)),
      "the sign-in screen",
      60_000,
    );
    await click(d, "button", /Discord/);
    await until(() => d.exec<boolean>(`return !!document.querySelector("[data-code-tile]");`), "the code");
    expect((await fetch(`${service.base}/_control/approve`, { method: "POST", body: "{}" })).ok).toBe(true);
    await until(() => d.exec<boolean>(`return !!document.querySelector("nav");`), "the dashboard", 30_000);
    await click(d, "nav button", /^(Offres|Plans)$/);
    await until(() => d.exec<boolean>(`return !!document.querySelector("main li button");`), "the game tiles");
    await d.exec(`document.querySelector("main li button").click();`);
    await until(() => d.exec<boolean>(`return !!document.querySelector("[role=radiogroup]");`), "the game page");
    const game = await d.exec<string>(`return new URLSearchParams(location.search).get("game");`);
    expect(await d.exec<string>(`return location.search;`)).toBe(`?tab=offers&game=${game}`);
    await until(() => d.exec<boolean>(`return document.documentElement.dataset.rest === "ready";`), "the page ready to rest");

    const host = await until(
      async () => descendants(process.pid).find((p) => readFileSync(`/proc/${p}/comm`, "utf8").trim() === "zelvo"),
      "the host",
    );
    const id = await findWindow(desktop);
    await xdo(desktop, "windowactivate", "--sync", id);
    await sleep(1500);
    const before = await picture(id);
    await fetch(`${service.base}/_control/requests`, { method: "DELETE" });

    // Hidden: after the 2 s the page rests and its web process is gone.
    let seen = d.stderr().length;
    await xdo(desktop, "windowminimize", "--sync", id);
    await until(async () => err(seen).includes("zelvo: the page rests"), "the page at rest").catch((e: Error) => {
      throw new Error(`${e.message}; stderr: ${err(seen)}`);
    });
    await until(async () => webProcesses(host).length === 0, "the web process to end");
    await sleep(1000);
    expect(webProcesses(host)).toEqual([]);
    expect(err(seen)).not.toMatch(/crashed|stand-in shows|has not answered/);

    // Shown: the page loads at its address in a new web process and the picture gives way.
    seen = d.stderr().length;
    await xdo(desktop, "windowactivate", "--sync", id);
    await until(
      async () => /zelvo: the page is live again after \d+ ms \(longest wait for its answer \d+ ms\)/.test(err(seen)),
      "the live page",
      20_000,
    ).catch((e: Error) => {
      throw new Error(`${e.message}; stderr: ${err(seen)}`);
    });
    expect(err(seen)).toContain(`zelvo: the page wakes at zelvo://localhost/index.html?tab=offers&game=${game}\n`);
    expect(webProcesses(host)).toHaveLength(1);
    // The woken page read the user and the catalog again, and not the servers: the game page.
    const asked = await requests();
    expect(asked).toContain("GET /api/desktop/me");
    expect(asked).toContain("GET /api/desktop/catalog");
    expect(asked).not.toContain("GET /api/desktop/servers");
    await sleep(1500);
    // the toys turn a little meanwhile (about 0.03 here); another screen differs by 0.3 or more
    expect(await difference(before, await picture(id))).toBeLessThan(0.1);

    // Hidden and shown again at once: closing while the page wakes ends the run cleanly.
    seen = d.stderr().length;
    await xdo(desktop, "windowminimize", "--sync", id);
    await until(async () => err(seen).includes("zelvo: the page rests"), "the page at rest again");
    await xdo(desktop, "windowactivate", "--sync", id);
    await until(async () => err(seen).includes("zelvo: the page wakes"), "the page waking");
    process.kill(host, "SIGTERM");
    await until(async () => !descendants(process.pid).includes(host), "the host to end", 15_000);
    expect(err(seen)).not.toMatch(/CRITICAL|WARNING|crashed/);
  } finally {
    await d.close();
  }
});
