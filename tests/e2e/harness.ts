/**
 * Shared set-up for the browser suites: a static server over the built UI document
 * on 127.0.0.1 and Debian's Chromium driven by playwright-core.
 */
import { createServer, type Server } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { mkdirSync } from "node:fs";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";

export const DIST = process.env.ZELVO_DIST_DIR ?? path.resolve("build/dev/dist");
export const SCREENSHOTS = process.env.ZELVO_SCREENSHOTS ?? path.resolve("build/screenshots");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export interface StaticSite {
  origin: string;
  /** Paths requested so far, in order. */
  requests: string[];
  close(): Promise<void>;
}

/** Serves `root` with the host's fallback: unknown paths answer the index page. */
export async function serveDist(root = DIST): Promise<StaticSite> {
  const requests: string[] = [];
  const server: Server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    requests.push(url.pathname);
    let file = path.join(root, path.normalize(url.pathname));
    if (!file.startsWith(root)) file = path.join(root, "index.html");
    try {
      if (!(await stat(file)).isFile()) throw new Error("dir");
    } catch {
      file = path.join(root, "index.html");
    }
    const body = await readFile(file);
    res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" });
    res.end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const addr = server.address();
  const port = typeof addr === "object" && addr ? addr.port : 0;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

function chromiumPath(): string {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"]).toString().trim();
}

export interface BrowserOptions {
  /** false turns WebGL off, as on a machine without it. */
  webgl?: boolean;
}

export interface TestBrowser {
  browser: Browser;
  newContext(opts?: { locale?: string; reducedMotion?: "reduce" | "no-preference" }): Promise<BrowserContext>;
  close(): Promise<void>;
}

export async function launch(opts: BrowserOptions = {}): Promise<TestBrowser> {
  const args = [
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
    "--disable-quic",
  ];
  if (opts.webgl === false) args.push("--disable-gpu", "--disable-webgl", "--disable-3d-apis");
  else args.push("--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist");
  // playwright gives every launch a fresh temporary profile of its own.
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args });
  return {
    browser,
    newContext: (o = {}) =>
      browser.newContext({
        viewport: { width: 960, height: 620 },
        locale: o.locale ?? "fr-FR",
        reducedMotion: o.reducedMotion ?? "no-preference",
      }),
    close: () => browser.close(),
  };
}

export interface Suite {
  site: StaticSite;
  tb: TestBrowser;
}

/**
 * The usual set-up of a browser suite: the built document served and one Chromium,
 * started before the suite's tests and stopped after them.
 */
export function useSiteAndBrowser(): Suite {
  const suite = {} as Suite;
  beforeAll(async () => {
    suite.site = await serveDist();
    suite.tb = await launch();
    mkdirSync(SCREENSHOTS, { recursive: true });
  });
  afterAll(async () => {
    await suite.tb?.close();
    await suite.site?.close();
  });
  return suite;
}

/**
 * Pauses the page's installed clock `ahead` ms after the page's own now. The clock runs
 * on real time until then, so a fixed instant can already lie in the past on a loaded
 * machine; if the page's clock passes the target between the read and the pause, try again.
 */
export async function pauseClock(page: Page, ahead: number): Promise<void> {
  for (let attempt = 0; ; attempt++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead);
      return;
    } catch (e) {
      if (attempt >= 4 || !String(e).includes("to the past")) throw e;
    }
  }
}
