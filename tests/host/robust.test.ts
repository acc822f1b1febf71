import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import {
  HOST,
  descendants,
  driveHost,
  webProcesses,
  startDevService,
  findWindow,
  geometry,
  launchHost,
  sleep,
  startDesktop,
  until,
  xdo,
  type Desktop,
} from "./harness";

let desktop: Desktop;
beforeAll(async () => {
  desktop = await startDesktop({ wm: true });
});
afterAll(async () => {
  await desktop?.stop();
});

// A private mount namespace lets a test put the data folder on a read-only or full
// file system; where that is not allowed, those tests cannot run.
const canMount = (() => {
  try {
    execFileSync("unshare", ["-m", "sh", "-c", "mount -t tmpfs -o size=64k none /mnt"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
})();

describe("local storage", () => {
  test.skipIf(!canMount)("a data folder that cannot keep settings is named once on stderr, with its real cause", async () => {
    const cases = [
      { mount: "-o ro,size=1m", then: "", cause: "Read-only file system" },
      { mount: "-o size=256k", then: 'head -c 1M /dev/zero > "$D/fill" 2>/dev/null;', cause: "No space left on device" },
    ];
    for (const c of cases) {
      const data = mkdtempSync(path.join(tmpdir(), "zelvo-data-"));
      const proc = spawn("unshare", ["-m", "sh", "-c", `mount -t tmpfs ${c.mount} none "$D" && ${c.then} exec "$HOST"`], {
        env: { ...desktop.env, D: data, HOST, XDG_DATA_HOME: data },
        stdio: ["ignore", "ignore", "pipe"],
      });
      let err = "";
      proc.stderr?.on("data", (d) => (err += String(d)));
      try {
        // The host still comes up; the loss is said, not silent.
        await findWindow(desktop);
        await until(async () => err.includes("settings will not be kept"), "the stderr line");
        const lines = err.split("\n").filter((l) => l.includes("settings will not be kept"));
        expect(lines).toHaveLength(1);
        expect(lines[0]).toContain(`${data}/gg.zelvo.desktop`);
        expect(lines[0]).toMatch(new RegExp(`: ${c.cause}$`));
      } finally {
        proc.kill("SIGTERM");
        await new Promise((r) => proc.once("exit", r));
      }
    }
  });
});

describe("the command bridge", () => {
  test("no page script sees the key, whatever built-ins it replaces; deep messages are refused", async () => {
    const driver = await driveHost(desktop);
    try {
      await until(
        async () => (await driver.exec<number>(`return document.getElementById("root").childElementCount;`)) > 0,
        "the page to mount",
      );
      const r = await driver.exec<{
        seen: string[];
        version: unknown;
        unknown: unknown;
        together: unknown;
        deep: unknown;
        after: unknown;
      }>(`
        const seen = [];
        const apply = Reflect.apply, stringify = JSON.stringify;
        const record = (xs) => {
          for (const x of xs) {
            try { seen.push(String(typeof x === "string" ? x : apply(stringify, JSON, [x]))); } catch { seen.push(String(x)); }
          }
        };
        const restore = [];
        const spy = (owner, name) => {
          const original = owner[name];
          try {
            owner[name] = function (...a) { record([this, ...a]); return apply(original, this, a); };
            restore.push(() => (owner[name] = original));
          } catch { /* not replaceable */ }
        };
        spy(JSON, "stringify"); spy(JSON, "parse"); spy(Promise.prototype, "then");
        spy(Function.prototype, "call"); spy(Function.prototype, "apply"); spy(Function.prototype, "bind");
        spy(Reflect, "apply"); spy(Object, "hasOwn"); spy(Object, "freeze"); spy(Object, "defineProperty");
        spy(window.webkit.messageHandlers.zelvo, "postMessage");
        Object.prototype.toJSON = function () {
          seen.push(Object.keys(this).join(",") + " " + Object.values(this).filter((v) => typeof v === "string").join(","));
          return this;
        };
        Object.defineProperty(Object.prototype, "ok", { set(v) { record([v]); }, configurable: true });
        const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
        const version = await settle(window.__ZELVO__.invoke("app:version"));
        const unknown = await settle(window.__ZELVO__.invoke("Token_get", { a: [1, 2] }));
        // calls made in one turn: the first goes alone, the others together
        const together = await Promise.all([
          settle(window.__ZELVO__.invoke("app:version")),
          settle(window.__ZELVO__.invoke("Token_get", { a: 1 })),
          settle(window.__ZELVO__.invoke("app:version")),
        ]);
        delete Object.prototype.toJSON;
        delete Object.prototype.ok;
        for (const undo of restore.reverse()) undo();
        // Deep nesting is refused before anything is read, so even an unkeyed message
        // that once crashed the host is answered.
        const deep = await window.webkit.messageHandlers.zelvo.postMessage("[".repeat(100000) + "]".repeat(100000));
        const after = await settle(window.__ZELVO__.invoke("app:version"));
        return { seen, version, unknown, together, deep, after };`);
      expect(r.version).toEqual({ ok: "0.2.3" });
      expect(r.unknown).toEqual({ err: "command Token_get not found" });
      expect(r.together).toEqual([{ ok: "0.2.3" }, { err: "command Token_get not found" }, { ok: "0.2.3" }]);
      expect(r.deep).toBe(JSON.stringify({ err: "invalid args: nested deeper than 64 levels" }));
      expect(r.after).toEqual({ ok: "0.2.3" });
      expect(r.seen.length).toBeGreaterThan(0);
      // The key is 64 hex digits; nothing the page's replacements saw holds it.
      for (const s of r.seen) expect(s).not.toMatch(/[0-9a-f]{64}/);
      expect(r.seen.join("\n")).not.toContain('"key"');
    } finally {
      await driver.close();
    }
  });
});

describe("calls made in one turn", () => {
  test("travel as bursts, each answered as it would be alone; a slow one holds up none of the others", async () => {
    const service = await startDevService();
    const driver = await driveHost(desktop);
    try {
      await until(
        async () => (await driver.exec<number>(`return document.getElementById("root").childElementCount;`)) > 0,
        "the page to mount",
      );
      await fetch(`${service.base}/_control/faults`, {
        method: "POST",
        body: JSON.stringify({ path: "/api/desktop/catalog", delay_ms: 1500, count: 1 }),
      });
      type Settled = { ok?: unknown; err?: unknown; at: number };
      const r = await driver.exec<{ quick: Settled[]; slow: Settled; refused: unknown[] }>(
        `
        const z = window.__ZELVO__;
        const t0 = performance.now();
        const timed = (p) => p.then((ok) => ({ ok, at: performance.now() - t0 }), (err) => ({ err, at: performance.now() - t0 }));
        // The first call of a quiet page goes alone; the slow one rides in a burst
        // behind it, with more calls than one burst carries.
        const quick = [timed(z.invoke("app:version"))];
        const slow = timed(z.invoke("relay:fetch", { request: { method: "GET", url: arguments[0] + "/api/desktop/catalog" } }));
        for (let i = 1; i < 300; i++)
          quick.push(timed(z.invoke(["app:version", "Token_get", "f3_everywhere"][i % 3], i % 3 === 1 ? { i } : undefined)));
        const answered = await Promise.all(quick);
        const late = await slow;
        // A burst is refused whole when its key or its form is wrong.
        const post = (text) => window.webkit.messageHandlers.zelvo.postMessage(text);
        const refused = [
          await post('{"key":"0","calls":[{"cmd":"app:version"}]}'),
          await post('{"key":"0","calls":[]}'),
        ];
        return { quick: answered, slow: { ...late, ok: late.ok && late.ok.status }, refused };`,
        "http://localhost:3000",
      );
      r.quick.forEach((q, i) => {
        const want = [{ ok: "0.2.3" }, { err: "command Token_get not found" }][i % 3];
        if (want) expect({ ok: q.ok, err: q.err }).toEqual({ ok: want.ok, err: want.err });
        else expect(typeof q.ok).toBe("boolean");
      });
      expect(r.slow.ok).toBe(200);
      expect(r.slow.at).toBeGreaterThan(1400);
      expect(Math.max(...r.quick.map((q) => q.at))).toBeLessThan(r.slow.at);
      expect(r.refused).toEqual([
        JSON.stringify({ err: "bridge refused: not the application's document" }),
        JSON.stringify({ err: "bridge refused: malformed message" }),
      ]);
    } finally {
      await driver.close();
      await fetch(`${service.base}/_control/faults`, { method: "DELETE" }).catch(() => undefined);
      service.stop();
    }
  });
});

/**
 * Threads of a process: a web process starts its own only once it has handed its id to
 * the launcher and set up its connection.
 */
function threads(pid: number): number {
  try {
    return readdirSync(`/proc/${pid}/task`).length;
  } catch {
    return 0;
  }
}

/**
 * Waits until the host's one web process is past its launch: it runs threads of its own
 * and stays the same for a second (under load WebKit can take seconds to set one up).
 */
async function established(host: number | undefined, hint: number): Promise<number> {
  let last = 0;
  let since = 0;
  return until(
    async () => {
      const all = webProcesses(host);
      const pid = all.length === 1 && threads(all[0]!) >= 3 ? all[0]! : 0;
      if (pid !== last) [last, since] = [pid, Date.now()];
      return pid && Date.now() - since >= 1_000 ? pid : undefined;
    },
    `an established web process (last seen ${hint})`,
    30_000,
  );
}

describe("a crashed web process", () => {
  test("is restarted with a back-off, a native stand-in meanwhile; the window never dies", async () => {
    const host = launchHost(desktop);
    try {
      const id = await findWindow(desktop);
      // a loaded machine can take many seconds to launch the first web process
      let current = await until(async () => webProcesses(host.proc.pid)[0], "the web process", 30_000).catch((e) => {
        throw new Error(`${(e as Error).message}; stderr: ${host.stderr()}`);
      });
      const crash = async (delay: string) => {
        // A web process killed while WebKit still sets it up takes the GUI process down
        // inside WebKit's launcher (it aborts on a short read of the new process's id; the
        // entry then starts it again, see below); a crash of a running page is what this
        // is about, so only an established one dies.
        current = await established(host.proc.pid, current);
        const before = host.stderr();
        process.kill(current, "SIGKILL");
        await until(
          async () => host.stderr().slice(before.length).includes(`zelvo: the web process crashed; reloading in ${delay} s`),
          `the ${delay} s back-off`,
        ).catch((e) => {
          throw new Error(`${(e as Error).message}; stderr: ${host.stderr()}`);
        });
        const started = Date.now();
        return { started, old: current };
      };
      const restarted = async (old: number, ms: number) => {
        current = await until(
          async () => webProcesses(host.proc.pid).find((p) => p !== old),
          `a new web process after ${host.stderr()}`,
          ms,
        );
      };

      // Three crashes in a row, each well within 10 s of the last reload.
      for (const [delay, least] of [
        ["0.5", 400],
        ["2", 1_800],
      ] as const) {
        const c = await crash(delay);
        // well inside the minute after which a crash starts a new streak; a loaded
        // machine takes seconds to launch a web process
        await restarted(c.old, 30_000);
        expect(Date.now() - c.started).toBeGreaterThanOrEqual(least - 300);
      }
      // At 10 s the stand-in's "try again" (focused) brings the page back at once.
      const third = await crash("10");
      await xdo(desktop, "windowactivate", "--sync", id);
      await sleep(300);
      await xdo(desktop, "key", "Return");
      await restarted(third.old, 5_000);
      expect(Date.now() - third.started).toBeLessThan(8_000);

      // The next wait is 30 s; the window still hides, shows and closes from the stand-in.
      await crash("30");
      await xdo(desktop, "windowunmap", "--sync", id);
      await xdo(desktop, "windowmap", "--sync", id);
      const g = await geometry(desktop, id);
      expect([g.width, g.height]).toEqual([960, 620]);
      await xdo(desktop, "mousemove", "--sync", String(g.x + 940), String(g.y + 20));
      await xdo(desktop, "click", "1");
      expect(await host.exited).toBe(0);
    } finally {
      host.stop();
    }
  });
});

describe("a keyring that does not answer", () => {
  test("holds up neither the window, the bridge nor hand-overs, and fails at its time limit", async () => {
    // A private bus whose Secret Service never answers, as while an unlock prompt stays open.
    const env = { ...desktop.env };
    const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
      env,
      stdio: ["ignore", "pipe", "ignore"],
    });
    let address = "";
    bus.stdout?.on("data", (d) => (address += String(d)));
    await until(async () => address.includes("\n"), "the session bus");
    env.DBUS_SESSION_BUS_ADDRESS = address.trim();
    const silent = path.resolve(process.env.ZELVO_SILENT_KEYRING ?? "build/dev/tests/vault/zelvo-silent-keyring");
    const keyring: ChildProcess = spawn(silent, [], { env, stdio: ["ignore", "pipe", "inherit"] });
    let ready = "";
    keyring.stdout?.on("data", (d) => (ready += String(d)));
    await until(async () => ready.includes("ready"), "the silent keyring");
    const desk = { ...desktop, env };
    const driver = await driveHost(desk, [], { ZELVO_TEST_KEYRING_LIMIT_MS: "4000" });
    try {
      await until(
        async () => (await driver.exec<number>(`return document.getElementById("root").childElementCount;`)) > 0,
        "the page to mount",
      );
      await driver.exec(`
        window.__pending = [];
        for (const [cmd, args] of [["token_get", {}], ["token_set", { token: "zlv_abcd" }], ["token_clear", {}]]) {
          const started = performance.now();
          window.__pending.push(window.__ZELVO__.invoke(cmd, args).then(
            (ok) => ({ ok, ms: performance.now() - started }),
            (err) => ({ err, ms: performance.now() - started })));
        }
        return null;`);
      // While the keyring holds those calls, the bridge answers at once ...
      const version = await driver.exec<{ ok: string; ms: number }>(`
        const started = performance.now();
        const ok = await window.__ZELVO__.invoke("app:version");
        return { ok, ms: performance.now() - started };`);
      expect(version.ok).toBe("0.2.3");
      expect(version.ms).toBeLessThan(1_000);
      // ... and a second launch is handed over and hides the window.
      const id = await findWindow(desk);
      const started = Date.now();
      const second = spawn(HOST, ["--toggle"], { env, stdio: "ignore" });
      expect(await new Promise((r) => second.once("exit", r))).toBe(0);
      expect(Date.now() - started).toBeLessThan(3_000);
      await until(
        async () => !(await xdo(desk, "search", "--onlyvisible", "--name", "^Zelvo$").catch(() => "")).includes(id),
        "the window to hide",
      );

      // Each call fails at its time limit as an access failure; none is left hanging.
      const answers = await driver.exec<{ err?: string; ms: number }[]>(`return await Promise.all(window.__pending);`);
      for (const a of answers) {
        expect(a.err).toBe("Couldn't access platform secure storage: the keyring did not answer within 4 s");
        expect(a.ms).toBeGreaterThan(3_500);
        expect(a.ms).toBeLessThan(10_000);
      }
    } finally {
      await driver.close();
      keyring.kill("SIGTERM");
      bus.kill("SIGTERM");
    }
  });
});

/** The parent of a process, from /proc. */
function parentOf(pid: number): number {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return 0;
  }
}

/**
 * Kills every web process below `host` the moment it appears, while `doom(gui)` says so
 * for the GUI process (a direct child of the entry) it runs under. Stops when called.
 */
function killAtSpawn(host: number, doom: (gui: number, guis: number[]) => boolean): { stop(): void; kills: () => number } {
  const guis: number[] = [];
  let kills = 0;
  let running = true;
  const tick = () => {
    if (!running) return;
    for (const p of webProcesses(host)) {
      let gui = p;
      while (gui && parentOf(gui) !== host) gui = parentOf(gui);
      if (!gui) continue;
      if (!guis.includes(gui)) guis.push(gui);
      if (doom(gui, guis)) {
        try {
          process.kill(p, "SIGKILL");
          kills++;
        } catch {
          // gone already
        }
      }
    }
    setTimeout(tick, 1);
  };
  tick();
  return { stop: () => (running = false), kills: () => kills };
}

describe("a web process that dies at spawn", () => {
  test("the start is tried once more in safe mode, and a native message says so when that fails too", async () => {
    // Only the first start's web processes die: the safe start comes up.
    {
      const host = launchHost(desktop);
      const killer = killAtSpawn(host.proc.pid!, (gui, guis) => gui === guis[0]);
      try {
        await until(async () => host.stderr().includes("starting again in safe mode"), "the safe start", 60_000).catch((e) => {
          throw new Error(`${(e as Error).message}; stderr: ${host.stderr()}`);
        });
        expect(host.stderr()).toMatch(/zelvo: Zelvo ended while starting \(signal \d+, SIG[A-Z]+\); starting again in safe mode/);
        await findWindow(desktop, 30_000);
        // The page of the safe start loads and stays.
        await established(host.proc.pid, 0);
        expect(host.stderr()).toContain("zelvo: running in safe mode, without accelerated compositing");
        expect(killer.kills()).toBeGreaterThan(0);
      } finally {
        killer.stop();
        host.stop();
      }
      // A stop signal, passed on by the entry, ends the safe start as a closed window does.
      expect(await host.exited).toBe(0);
    }
    // Every web process dies at spawn: a native message says what happened.
    {
      const host = launchHost(desktop);
      const killer = killAtSpawn(host.proc.pid!, () => true);
      try {
        await until(async () => host.stderr().includes("also in safe mode"), "the second failed start", 90_000).catch((e) => {
          throw new Error(`${(e as Error).message}; stderr: ${host.stderr()}`);
        });
        const id = await findWindow(desktop, 30_000);
        const shot = path.join(desktop.home, "start-failure.png");
        execFileSync("import", ["-window", id, shot], { env: desktop.env });
        if (process.env.ZELVO_SHOTS) execFileSync("cp", [shot, process.env.ZELVO_SHOTS]);
        // Its Close button has the focus.
        await xdo(desktop, "windowactivate", "--sync", id);
        await sleep(300);
        await xdo(desktop, "key", "Return");
        expect(await host.exited).toBe(1);
        expect(webProcesses(host.proc.pid)).toEqual([]);
      } finally {
        killer.stop();
        host.stop();
      }
    }
  });
});

describe("a page that stops answering", () => {
  test("gets the stand-in after a few seconds; try again starts a new web process, close closes", async () => {
    const host = launchHost(desktop);
    const stopped: number[] = [];
    try {
      const id = await findWindow(desktop);
      const hang = async () => {
        const pid = await established(host.proc.pid, 0);
        const before = host.stderr().length;
        process.kill(pid, "SIGSTOP");
        stopped.push(pid);
        const started = Date.now();
        await until(
          async () =>
            /zelvo: the stand-in shows: (The view is not answering\.|L’affichage ne répond pas\.)/.test(
              host.stderr().slice(before),
            ),
          "the stand-in of a stuck page",
          25_000,
        ).catch((e) => {
          throw new Error(`${(e as Error).message}; stderr: ${host.stderr()}`);
        });
        expect(Date.now() - started).toBeGreaterThanOrEqual(7_000);
        return pid;
      };

      const first = await hang();
      const shot = path.join(desktop.home, "hung.png");
      execFileSync("import", ["-window", id, shot], { env: desktop.env });
      if (process.env.ZELVO_SHOTS) execFileSync("cp", [shot, process.env.ZELVO_SHOTS]);
      // "Try again" has the focus: the stuck process goes and a new one brings the page.
      await xdo(desktop, "windowactivate", "--sync", id);
      await sleep(300);
      await xdo(desktop, "key", "Return");
      await until(async () => !webProcesses(host.proc.pid).includes(first), "the stuck web process to end");
      const again = await established(host.proc.pid, first);
      expect(again).not.toBe(first);

      // Stuck again: the stand-in's close button ends the app.
      await hang();
      const g = await geometry(desktop, id);
      await xdo(desktop, "mousemove", "--sync", String(g.x + 940), String(g.y + 20));
      await xdo(desktop, "click", "1");
      expect(await host.exited).toBe(0);
    } finally {
      for (const pid of stopped) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // ended with the host
        }
      }
      host.stop();
    }
  });
});

describe("after a web process crash", () => {
  test("the stand-in speaks the page's language, and a session kept in memory is still there", async () => {
    const service = await startDevService();
    const driver = await driveHost(desktop);
    try {
      const mounted = () =>
        until(
          async () => (await driver.exec<number>(`return document.getElementById("root").childElementCount;`)) > 0,
          "the page to mount",
        );
      await mounted();
      // The system speaks English; the user chose French in the page.
      await driver.exec(`localStorage.setItem("zelvo.lang", "fr"); setTimeout(() => location.reload(), 0); return null;`);
      await until(async () => (await driver.exec<string>(`return document.documentElement.lang;`)) === "fr", "the French page");
      await mounted();
      // No keyring: a token the service issued cannot be saved; the session lasts the run.
      const issued = (await (await fetch(`${service.base}/_control/tokens`, { method: "POST" })).json()) as {
        access_token: string;
      };
      const set = await driver.exec<{ err?: string }>(
        `return await window.__ZELVO__.invoke("token_set", { token: arguments[0] }).then(() => ({}), (err) => ({ err }));`,
        issued.access_token,
      );
      expect(set.err).toMatch(/^Couldn't access platform secure storage: /);
      await until(async () => driver.stderr().includes("zelvo: the page's language is fr"), "the host to see the language");

      // The host the driver started: the outermost "zelvo" below this test.
      const host = await until(
        async () => descendants(process.pid).find((p) => readFileSync(`/proc/${p}/comm`, "utf8").trim() === "zelvo"),
        "the host",
      );
      const pid = await established(host, 0);
      await fetch(`${service.base}/_control/requests`, { method: "DELETE" });
      const before = driver.stderr().length;
      process.kill(pid, "SIGKILL");
      await until(
        async () =>
          driver
            .stderr()
            .slice(before)
            .includes("zelvo: the stand-in shows: L\u2019affichage s\u2019est arr\u00eat\u00e9\u00a0; Zelvo le relance."),
        "the French stand-in",
      ).catch((e) => {
        throw new Error(`${(e as Error).message}; stderr: ${driver.stderr().slice(before)}`);
      });
      // (The driver's session ends with the crash.) The reloaded page finds the session
      // and reads the user with it.
      const requests = async () =>
        (await (await fetch(`${service.base}/_control/requests`)).json()) as { path: string; status: number }[];
      const me = await until(
        async () => (await requests()).find((r) => r.path === "/api/desktop/me"),
        "the reloaded page's user read",
        30_000,
      );
      expect(me.status).toBe(200);
    } finally {
      await driver.close();
      service.stop();
    }
  });
});
