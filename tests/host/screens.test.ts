/**
 * The screens as the real web view draws them: screenshots of each screen in both
 * languages under build/screenshots/host-*.png, with the layout checks whose faults
 * showed only in this engine (text metrics differ from Chromium's), and the keyboard
 * focus ring on every control of those screens.
 */
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";

const run = promisify(execFile);
import { FOCUS_PROBE, FOCUS_RESET, HEADLINE_PROBE, LAYOUT_PROBE } from "../e2e/probes";
import { driveHost, HOST, KEY, sleep, until, type Desktop, type Driver, startSignInWorld, type SignInWorld } from "./harness";

// The development build's own identifier names its keyring entry.
const APP_ID = "gg.zelvo.desktop.dev";
const SCREENSHOTS = process.env.ZELVO_SCREENSHOTS ?? path.resolve("build/screenshots");
const LANGS = ["fr", "en"] as const;
type Lang = (typeof LANGS)[number];
type Focus = { what: string; again: boolean; ring: string; bg: string; ratio: number } | null;
type Layout = { showcase: number[]; column: number; code: number };

let world: SignInWorld;
let desktop: Desktop;
let service: SignInWorld["service"];
beforeAll(async () => {
  world = await startSignInWorld();
  ({ desktop, service } = world);
  mkdirSync(SCREENSHOTS, { recursive: true });
});
afterAll(async () => {
  await world?.stop();
});

const control = (what: string, body: unknown) =>
  fetch(`${service.base}/_control/${what}`, { method: "POST", body: JSON.stringify(body) });
const requests = async () =>
  ((await (await fetch(`${service.base}/_control/requests`)).json()) as { method: string; path: string; status: number }[]).map(
    (r) => `${r.method} ${r.path} ${r.status}`,
  );

const text = (d: Driver) => d.exec<string>(`return document.body.innerText;`);
async function screen(d: Driver, pattern: RegExp, what: string, ms = 30_000) {
  await shows(d, async () => pattern.test(await text(d)), what, ms);
}
/** Waits for `fn`; a time-out names what the window shows and what the service saw. */
async function shows(d: Driver, fn: () => Promise<boolean>, what: string, ms = 30_000) {
  await until(fn, what, ms).catch(async (e: Error) => {
    const seen = await requests().catch(() => []);
    throw new Error(
      `${e.message}; the window shows: ${(await text(d).catch(() => "")).replace(/\s+/g, " ").slice(0, 300)}; the service saw: ${seen.join(", ")}`,
    );
  });
}
const probe = <T>(d: Driver, script: string) => d.exec<T>(`return ${script};`);
const click = (d: Driver, selector: string, label: string) =>
  d
    .exec(
      `const b = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]) || e.getAttribute("aria-label") === arguments[1]);
     if (!b) throw new Error("nothing to press: " + arguments[1]);
     b.click();`,
      selector,
      label,
    )
    .then((r) => {
      // exec hands a thrown error back as a value
      if (r && typeof r === "object" && "thrown" in r) throw new Error(String(r.thrown));
    });
const setLang = (d: Driver, lang: Lang) => d.exec(`document.querySelector('button[lang="${lang}"]').click();`);

/**
 * Lets the toy stage draw a second of frames, then saves what the window shows. A loaded
 * machine draws far fewer frames a second on a software rasteriser, so the wait also ends
 * after 3 s: a screenshot is not worth the script time-out.
 */
async function shot(d: Driver, name: string) {
  await probe(d, FOCUS_RESET);
  await d.exec(
    `await new Promise((r) => { let n = 0; const f = () => (++n > 60 ? r() : requestAnimationFrame(f)); requestAnimationFrame(f); setTimeout(r, 3000); });`,
  );
  writeFileSync(path.join(SCREENSHOTS, `host-${name}.png`), await d.screenshot());
}

/** One round of Tab through the screen: each control's ring against the surface it is drawn on. */
async function weakRings(d: Driver): Promise<Focus[]> {
  await probe(d, FOCUS_RESET);
  const seen: Focus[] = [];
  for (let i = 0; i < 60; i++) {
    await d.keys([KEY.tab]);
    const f = await probe<Focus>(d, FOCUS_PROBE);
    if (f?.again) break;
    if (f) seen.push(f);
  }
  expect(seen.length).toBeGreaterThan(3);
  return seen.filter((f) => f!.ratio < 3);
}

const SIGN_IN = /Se connecter avec Discord|Sign in with Discord/;
// WebDriver's codes for the keys beside the harness's own
const PRESS = { enter: "\uE007", up: "\uE013", down: "\uE015" } as const;

/** The text of the focused element when it is a level-1 heading; what else holds the focus otherwise. */
const focusedHeading = (d: Driver) =>
  d.exec<string>(
    `const el = document.activeElement; return el && el.tagName === "H1" ? el.textContent : "not a heading: " + (el ? el.tagName + " " + el.textContent.slice(0, 40) : "none");`,
  );

test("the sign-in screen in both languages: a two-line headline, a showcase that stays put, a code that copies as written", async () => {
  const d = await driveHost(desktop);
  try {
    await screen(d, SIGN_IN, "the sign-in screen");
    for (const lang of LANGS) {
      await setLang(d, lang);
      await screen(d, lang === "fr" ? /Tes serveurs/ : /Your servers/, `the ${lang} headline`);
      await d.exec(`await document.fonts.ready;`);
      const head = await probe<{ lines: number; width: number; widest: number }>(d, HEADLINE_PROBE);
      expect(head.lines, `${lang} headline lines`).toBe(2);
      expect(head.widest).toBeLessThanOrEqual(head.width + 0.5);
      const idle = await probe<Layout>(d, LAYOUT_PROBE);
      await shot(d, `signin-${lang}`);
      if (lang === "fr") expect(await weakRings(d)).toEqual([]);

      // pressed from the keyboard: the button goes with its screen, and the focus moves on to the new heading
      await d.exec(`[...document.querySelectorAll("main button")].find((b) => /Discord/.test(b.textContent)).focus();`);
      await d.keys([PRESS.enter]);
      await shows(d, () => probe<boolean>(d, `!!document.querySelector("[data-code-tile]")`), "the code");
      // the waiting heading: two lines, no word alone on one, inside the column; the focus on it
      const waitingHead = await probe<{ lines: number; width: number; widest: number }>(d, HEADLINE_PROBE);
      expect(waitingHead.lines, `${lang} waiting heading lines`).toBe(2);
      expect(waitingHead.widest).toBeLessThanOrEqual(waitingHead.width + 0.5);
      expect(await focusedHeading(d)).toBe(lang === "fr" ? "Valide dans ton navigateur." : "Approve in your browser.");
      const waiting = await probe<Layout>(d, LAYOUT_PROBE);
      expect(waiting.showcase, "the showcase's box while the code shows").toEqual(idle.showcase);
      expect(waiting.code).toBeLessThanOrEqual(waiting.column);
      await shot(d, `waiting-${lang}`);
      if (lang === "fr") expect(await weakRings(d)).toEqual([]);

      // Select all, copy, and paste into a field: what the clipboard really holds.
      const code = (await probe<string>(d, `document.querySelector("main [role=group]").getAttribute("aria-label")`)).slice(5);
      await d.keys([KEY.ctrl, "a"], [KEY.ctrl, "c"]);
      await d.exec(`const f = document.createElement("textarea"); f.id = "paste"; document.body.append(f); f.focus();`);
      await d.keys([KEY.ctrl, "v"]);
      const pasted = await d.exec<string>(`const f = document.getElementById("paste"); const v = f.value; f.remove(); return v;`);
      expect(pasted).toBe(code);
      expect(code).toMatch(/^[A-Z0-9]{4}-[A-Z0-9]{4}$/);

      await click(d, "button", lang === "fr" ? "Annuler" : "Cancel");
      await screen(d, SIGN_IN, "the sign-in screen after cancel");
      expect((await probe<Layout>(d, LAYOUT_PROBE)).showcase).toEqual(idle.showcase);
    }
  } finally {
    await d.close();
  }
});

test("signed in: each tab and a game page in both languages, every control with a ring of at least 3 : 1", async () => {
  const d = await driveHost(desktop);
  try {
    await screen(d, SIGN_IN, "the sign-in screen");
    await click(d, "button", "Discord");
    await shows(d, () => probe<boolean>(d, `!!document.querySelector("[data-code-tile]")`), "the code");
    expect((await control("approve", {})).ok).toBe(true);
    await screen(d, /Mes serveurs|My servers/, "the dashboard");
    expect(await focusedHeading(d)).toMatch(/^(Mes serveurs|My servers)$/);
    const tab = (fr: string, en: string, lang: Lang) => click(d, "nav button", lang === "fr" ? fr : en);
    for (const lang of LANGS) {
      await setLang(d, lang);
      await tab("Mes serveurs", "My servers", lang);
      await until(() => probe<boolean>(d, `!!document.querySelector("main li")`), "the server cards");
      // read in one run, as this engine reads a list item, the card's parts stay apart
      expect(await probe<string>(d, `document.querySelector("main li").textContent`)).toMatch(
        lang === "fr" ? /· Offre [^,]+, \S+:\d+, / : /· [^,]+ plan, \S+:\d+, /,
      );
      await shot(d, `servers-${lang}`);
      if (lang === "fr") expect(await weakRings(d)).toEqual([]);
      await tab("Offres", "Plans", lang);
      await until(() => probe<boolean>(d, `!!document.querySelector("main li button")`), "the game tiles");
      await shot(d, `offers-${lang}`);
      if (lang === "fr") expect(await weakRings(d)).toEqual([]);
      await d.exec(`document.querySelector("main li button").click();`);
      await until(() => probe<boolean>(d, `!!document.querySelector("[role=radiogroup]")`), "the game page");
      await shot(d, `game-${lang}`);
      if (lang === "fr") expect(await weakRings(d)).toEqual([]);
      // one tab stop, the arrows move the choice and the focus with it
      const radios = () =>
        probe<{ checked: string; focused: boolean; stops: number }>(
          d,
          `(() => { const all = [...document.querySelectorAll("[role=radio]")]; const c = all.find((r) => r.getAttribute("aria-checked") === "true"); return { checked: c.textContent, focused: document.activeElement === c, stops: all.filter((r) => r.tabIndex === 0).length }; })()`,
        );
      await d.exec(`document.querySelector('[role=radio][aria-checked="true"]').focus();`);
      const before = await radios();
      await d.keys([PRESS.down]);
      const moved = await radios();
      expect(moved.checked).not.toBe(before.checked);
      expect([moved.focused, moved.stops]).toEqual([true, 1]);
      await d.keys([PRESS.up]);
      expect(await radios()).toEqual({ ...before, focused: true });
      await tab("Compte", "Account", lang);
      await until(() => probe<boolean>(d, `!!document.querySelector("main section")`), "the account view");
      await sleep(300); // the orders list
      await shot(d, `account-${lang}`);
      if (lang === "fr") expect(await weakRings(d)).toEqual([]);
      // the version tile's button on one line, and the tile's height the same after a check
      const tile = () =>
        probe<{ button: number; tile: number; step: string | null }>(
          d,
          `(() => { const b = document.querySelector("[data-testid=app-version]").parentElement.querySelector("button"); const t = b.closest(".bg-night-800"); const s = document.querySelector("[data-update-status]"); return { button: Math.round(b.getBoundingClientRect().height), tile: Math.round(t.getBoundingClientRect().height), step: s && s.getAttribute("data-update-status") }; })()`,
        );
      const first = await tile();
      expect(first.button).toBe(28);
      await click(d, "main button", lang === "fr" ? "Rechercher les mises à jour" : "Check for updates").catch(() => undefined);
      await until(async () => (await tile()).step !== "checking" && (await tile()).step !== null, "the check's outcome");
      expect((await tile()).tile).toBe(first.tile);
      await shot(d, `account-checked-${lang}`);
    }
  } finally {
    await d.close();
  }
});

// The faults of a hand-off and of a start-up that used to leave the user stranded.
describe("faults around the session", () => {
  // a fault a failed test left behind must not reach the next one
  beforeEach(async () => {
    await fetch(`${service.base}/_control/faults`, { method: "DELETE" });
  });

  const storedToken = async () =>
    (
      await run("secret-tool", ["lookup", "service", APP_ID, "account", "session"], { env: desktop.env }).catch(() => ({
        stdout: "",
      }))
    ).stdout;

  test("a stored token and a service that does not answer: brand and spinner at once, the sign-in screen after about 15 s, the token kept", async () => {
    // A token as a sign-in leaves it, written straight into the keyring.
    const token = "zlv_" + "k".repeat(40);
    const store = spawn("secret-tool", ["store", "--label=Zelvo session token", "service", APP_ID, "account", "session"], {
      env: desktop.env,
      stdio: ["pipe", "ignore", "ignore"],
    });
    store.stdin?.end(token);
    await new Promise((resolve) => store.on("exit", resolve));
    expect(await storedToken()).toBe(token);
    await control("faults", { path: "/api/desktop/me", delay_ms: 60_000, count: 1 });
    const started = Date.now();
    const d = await driveHost(desktop);
    try {
      const loading = await probe<{ status: boolean; brand: string }>(
        d,
        `({ status: !!document.querySelector("[role=status] .boot-spinner"), brand: document.body.innerText.trim() })`,
      );
      expect(loading.status).toBe(true);
      expect(loading.brand).toContain("zelvo");
      writeFileSync(path.join(SCREENSHOTS, "host-loading.png"), await d.screenshot());
      await screen(d, SIGN_IN, "the sign-in screen", 40_000);
      const waited = (Date.now() - started) / 1000;
      expect(waited).toBeGreaterThan(12);
      expect(waited).toBeLessThan(30);
      expect(await storedToken()).toBe(token);
    } finally {
      await d.close();
      await fetch(`${service.base}/_control/faults`, { method: "DELETE" }).catch(() => undefined);
    }
  });

  test("no keyring: the token is not stored, polling stops, the screen says so and the session lasts for the run; a failed user read offers a retry", async () => {
    // No session bus for this run: the vault refuses every write.
    const d = await driveHost(desktop, [], { DBUS_SESSION_BUS_ADDRESS: "unix:path=" + path.join(desktop.home, "no-bus") });
    const polls = async () => (await requests()).filter((r) => r.startsWith("POST /api/desktop/token")).length;
    try {
      await screen(d, SIGN_IN, "the sign-in screen");
      await setLang(d, "fr");
      await click(d, "button", "Se connecter avec Discord");
      await shows(d, () => probe<boolean>(d, `!!document.querySelector("[data-code-tile]")`), "the code");
      await control("approve", {});
      await screen(d, /Aucun trousseau disponible/, "the notice that the session is not kept");
      const after = await polls();
      await sleep(4_000); // past the next poll time
      expect(await polls()).toBe(after);
      await setLang(d, "en");
      await screen(d, /No keyring available: your session can't be saved and lasts until the app closes\./, "the English notice");
      await shot(d, "unsaved-en");
      await click(d, "button", "Continue");
      await screen(d, /My servers/, "the dashboard");

      // Signing out of a session held in memory works without a vault to delete from.
      await click(d, "nav button", "Account");
      await click(d, "main button", "Sign out");
      await screen(d, SIGN_IN, "the sign-in screen after signing out");

      await control("faults", { path: "/api/desktop/me", status: 503, count: 1 });
      await click(d, "button", "Sign in with Discord");
      await shows(d, () => probe<boolean>(d, `!!document.querySelector("[data-code-tile]")`), "the code");
      await control("approve", {});
      await screen(d, /Can't reach localhost\. Check your connection and try again\./, "the start error");
      await shot(d, "retry-en");
      await click(d, "button", "Try again");
      await screen(d, /No keyring available/, "the notice after the retry");
      await click(d, "button", "Continue");
      await screen(d, /My servers/, "the dashboard after the retry");
    } finally {
      await d.close();
    }
  });

  test("no browser to open the approval page: the address shows with a copy button and the wait goes on", async () => {
    const empty = mkdtempSync(path.join(tmpdir(), "zelvo-nobrowser-"));
    for (const dir of ["share", "config", "data"]) mkdirSync(path.join(empty, dir));
    const d = await driveHost(desktop, [], {
      // no system folders, so no installed browser handles web addresses; GTK's settings stay
      XDG_DATA_DIRS: path.join(empty, "share"),
      GSETTINGS_SCHEMA_DIR: "/usr/share/glib-2.0/schemas",
      XDG_CONFIG_HOME: path.join(empty, "config"),
      XDG_DATA_HOME: path.join(empty, "data"),
      DBUS_SESSION_BUS_ADDRESS: "unix:path=" + path.join(desktop.home, "no-bus"),
    });
    try {
      await screen(d, SIGN_IN, "the sign-in screen");
      await setLang(d, "fr");
      await click(d, "button", "Se connecter avec Discord");
      await screen(d, /Ton navigateur ne s'est pas ouvert/, "the address to open by hand");
      const shown = await probe<string>(d, `document.querySelector("[data-approval-address]").textContent`);
      expect(shown).toMatch(/^http:\/\/localhost:3000\/desktop\?code=[A-Z0-9-]+$/);
      expect(await probe<boolean>(d, `!!document.querySelector('button[aria-label="Copier l\\'adresse"]')`)).toBe(true);
      expect(await text(d)).not.toMatch(/Impossible de joindre/);
      await shot(d, "nobrowser-fr");
      await control("approve", {});
      await screen(d, /Aucun trousseau disponible/, "the hand-off after the approval");
    } finally {
      await d.close();
    }
  });
});

// Last in the file: the published release stays on offer for the rest of the service's run.
test("a newer release on offer: the banner's button shows a ring of at least 3 : 1 on the sign-in screen and in the navigation", async () => {
  const res = await fetch(`${service.base}/_control/publish`, {
    method: "POST",
    body: JSON.stringify({ target: "linux", arch: "x86_64", bundle_type: "local", file: HOST, version: "9.9.9" }),
  });
  expect(res.status, await res.clone().text()).toBe(200);
  // no session bus: no stored session, so the sign-in screen comes first
  const d = await driveHost(desktop, [], { DBUS_SESSION_BUS_ADDRESS: "unix:path=" + path.join(desktop.home, "no-bus") });
  const bannerRings = async () => {
    await shows(d, () => probe<boolean>(d, `!!document.querySelector("[data-update-banner] button")`), "the update banner");
    await probe(d, FOCUS_RESET);
    const seen: Focus[] = [];
    for (let i = 0; i < 60; i++) {
      await d.keys([KEY.tab]);
      const f = await probe<Focus>(d, FOCUS_PROBE);
      if (f?.again) break;
      if (f) seen.push(f);
    }
    return seen.filter((f) => f!.what === "Mettre à jour" || f!.what === "Update");
  };
  try {
    await screen(d, SIGN_IN, "the sign-in screen");
    await setLang(d, "fr");
    const onSignIn = await bannerRings();
    expect(onSignIn).toHaveLength(1);
    expect(onSignIn[0]!.ratio).toBeGreaterThanOrEqual(3);
    await shot(d, "signin-update-fr");
    await click(d, "button", "Discord");
    await shows(d, () => probe<boolean>(d, `!!document.querySelector("[data-code-tile]")`), "the code");
    expect((await control("approve", {})).ok).toBe(true);
    await screen(d, /Aucun trousseau disponible/, "the notice that the session is not kept");
    await click(d, "button", "Continuer");
    await screen(d, /Mes serveurs/, "the dashboard");
    const inNav = await bannerRings();
    expect(inNav).toHaveLength(1);
    expect(inNav[0]!.ratio).toBeGreaterThanOrEqual(3);
    await shot(d, "servers-update-fr");
  } finally {
    await d.close();
  }
});
