/**
 * The bridge script's WebView2 form in Chromium, the engine WebView2 is built on: a
 * stand-in for window.chrome.webview (postMessage and its "message" event) carries
 * each message to the host's real dispatcher (zelvo-webmessage-host: the web-message
 * gate, the command registry with the main window's permission set, the vault) and
 * brings its answers back, so the script and the dispatcher are tested together.
 */
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { launch, type TestBrowser } from "../e2e/harness";

const HOST = process.env.ZELVO_WEBMESSAGE_HOST ?? path.resolve("build/dev/tests/webmessage/zelvo-webmessage-host");
const ORIGIN = "https://zelvo.localhost";
const KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const BRIDGE = readFileSync(path.resolve("src/scripts/bridge.js"), "utf8").replace("@ZELVO_BRIDGE_KEY@", KEY);

// What the runtime gives every document: window.chrome.webview, whose messages the
// layer receives and whose "message" event carries the layer's posts. Like the
// runtime's, it leans on nothing the page can replace later: a message leaves as one
// console line (read natively over the DevTools protocol), an answer comes in through
// the protocol's own evaluation.
const MARK = "\u0000zelvo-webmessage\n";
const STAND_IN = `(() => {
  const target = new EventTarget();
  const add = target.addEventListener.bind(target);
  const remove = target.removeEventListener.bind(target);
  const dispatch = target.dispatchEvent.bind(target);
  const Message = MessageEvent;
  const log = console.debug.bind(console);
  const where = window.top === window ? "top" : "frame";
  window.chrome = { webview: {
    postMessage: (message) => {
      const kind = typeof message === "string" ? "string" : "other";
      log(${JSON.stringify(MARK)} + where + "\\n" + kind + "\\n" + location.href + "\\n" +
        (kind === "string" ? message : ""));
    },
    addEventListener: add,
    removeEventListener: remove,
  } };
  window.__zelvoDeliver = (data) => dispatch(new Message("message", { data }));
})();`;

let tb: TestBrowser;
let host: ChildProcessWithoutNullStreams;
let page: Page;
let evaluate: (expression: string) => Promise<unknown>;
const frameMessages: string[] = [];

beforeAll(async () => {
  if (!existsSync(HOST)) throw new Error(`no ${HOST}: build the zelvo-webmessage-host target`);
  tb = await launch({ webgl: false });
});
afterAll(async () => {
  await tb?.close();
});

beforeEach(async () => {
  host = spawn(HOST, [ORIGIN, KEY]);
  host.stderr.on("data", (d) => process.stderr.write(d));
  const context = await tb.newContext();
  await context.route(`${ORIGIN}/**`, (route) => {
    const url = new URL(route.request().url());
    const body =
      url.pathname === "/frame.html"
        ? "<!doctype html><title>frame</title>"
        : `<!doctype html><title>Zelvo</title><iframe src="/frame.html"></iframe>`;
    return route.fulfill({ status: 200, contentType: "text/html", body });
  });
  await context.addInitScript(STAND_IN);
  await context.addInitScript(BRIDGE);
  page = await context.newPage();
  // Messages of the top-level document go to the gate with their sender's address;
  // a frame's are dropped, as the layer drops them.
  page.on("console", (msg) => {
    const text = msg.text();
    if (!text.startsWith(MARK)) return;
    const [where, kind, source, ...rest] = text.slice(MARK.length).split("\n");
    if (where !== "top") {
      frameMessages.push(rest.join("\n"));
      return;
    }
    const message = kind === "string" ? rest.join("\n") : null;
    host.stdin.write(JSON.stringify({ source, shown: page.url(), text: message }) + "\n");
  });
  const cdp = await context.newCDPSession(page);
  evaluate = async (expression: string) => {
    const r = (await cdp.send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true })) as {
      result: { value?: unknown };
      exceptionDetails?: unknown;
    };
    if (r.exceptionDetails) throw new Error(JSON.stringify(r.exceptionDetails));
    return r.result.value;
  };
  const lines = createInterface({ input: host.stdout });
  lines.on("line", (line) => {
    void evaluate(`window.__zelvoDeliver(${JSON.stringify(line)})`).catch(() => {});
  });
  await page.goto(`${ORIGIN}/index.html`);
});

afterEach(async () => {
  await page?.context().close();
  host.stdin.end();
  await new Promise((resolve) => host.once("exit", resolve));
  frameMessages.length = 0;
});

type Invoke = (cmd: string, args?: unknown) => Promise<unknown>;
const call = (cmd: string, args?: unknown) =>
  page.evaluate(
    async ([c, a]) => {
      const invoke = (window as unknown as { __ZELVO__: { invoke: Invoke } }).__ZELVO__.invoke;
      try {
        return { ok: await invoke(c as string, a) };
      } catch (e) {
        return { err: e };
      }
    },
    [cmd, args] as const,
  );

describe("the bridge script over chrome.webview", () => {
  it("carries the host's commands and their failures", async () => {
    expect(await call("token_get")).toEqual({ ok: null });
    expect(await call("token_set", { token: "zlv_abcdef" })).toEqual({ ok: null });
    expect(await call("token_get")).toEqual({ ok: "zlv_abcdef" });
    expect(await call("token_set", { token: "nope" })).toEqual({ err: "invalid token" });
    expect(await call("token_clear")).toEqual({ ok: null });
    expect(await call("token_get")).toEqual({ ok: null });
    expect(await call("Token_get")).toEqual({ err: "command Token_get not found" });
    expect(await call("shortcut:register", { shortcut: "F3" })).toEqual({ err: "shortcut:register not allowed" });
    expect(await call("relay:fetch", { url: "https://zelvo.gg/api/desktop/me" })).toEqual({
      ok: { echo: { url: "https://zelvo.gg/api/desktop/me" } },
    });
  });

  it("matches answers to their calls when they come back out of order", async () => {
    const results = await page.evaluate(async () => {
      const { invoke } = (window as unknown as { __ZELVO__: { invoke: Invoke } }).__ZELVO__;
      const order: string[] = [];
      const slow = invoke("slow", { n: 1 }).then((v) => (order.push("slow"), v));
      const fast = invoke("fast", { n: 2 }).then((v) => (order.push("fast"), v));
      return { values: await Promise.all([slow, fast]), order };
    });
    expect(results.values).toEqual([{ slow: { n: 1 } }, { fast: { n: 2 } }]);
    expect(results.order).toEqual(["fast", "slow"]);
  });

  it("delivers a channel's messages in order before the call settles", async () => {
    const seen = await page.evaluate(async () => {
      const z = (window as unknown as { __ZELVO__: { invoke: Invoke; channel(f: (m: unknown) => void): unknown } }).__ZELVO__;
      const got: unknown[] = [];
      const onEvent = z.channel((m) => got.push(m));
      await z.invoke("updater:download", { onEvent });
      return got;
    });
    expect(seen).toEqual([{ chunk: 1 }, { chunk: 2 }, { chunk: 3 }]);
  });

  it("keeps working when the page replaces the built-ins it uses", async () => {
    // Run through the protocol's own evaluation: the page's tampering would break
    // Playwright's helpers in the page too.
    const n = await evaluate(`(async () => {
      JSON.stringify = () => "{}";
      JSON.parse = () => ({ id: 1, ok: "forged" });
      Map.prototype.get = () => undefined;
      Map.prototype.set = function () { return this; };
      Reflect.apply = () => undefined;
      window.chrome.webview.postMessage = () => {};
      const r = await window.__ZELVO__.invoke("fast", { n: 3 });
      return r.fast.n;
    })()`);
    expect(n).toBe(3);
  });

  it("never answers a message without the key, nor a frame", async () => {
    // The page's own code posting directly is refused, with its number.
    const answer = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const w = window as unknown as {
            chrome: {
              webview: { postMessage(m: string): void; addEventListener(t: string, f: (e: MessageEvent) => void): void };
            };
          };
          w.chrome.webview.addEventListener("message", (e) => resolve(JSON.parse(e.data)));
          w.chrome.webview.postMessage(JSON.stringify({ key: "guess", id: 900, cmd: "token_get" }));
        }),
    );
    expect(answer).toEqual({ id: 900, err: "bridge refused: not the application's document" });
    // The script stays out of frames; a frame that posts the key itself gets nothing.
    const frame = page.frames().find((f) => f.url().endsWith("/frame.html"));
    expect(frame).toBeTruthy();
    expect(await frame!.evaluate(() => typeof (window as unknown as { __ZELVO__?: unknown }).__ZELVO__)).toBe("undefined");
    await frame!.evaluate((key) => {
      const w = window as unknown as { chrome: { webview: { postMessage(m: string): void } } };
      w.chrome.webview.postMessage(JSON.stringify({ key, id: 1, cmd: "token_get" }));
    }, KEY);
    await expect.poll(() => frameMessages.length).toBe(1);
    expect(await call("fast", { n: 4 })).toEqual({ ok: { fast: { n: 4 } } });
  });
});
