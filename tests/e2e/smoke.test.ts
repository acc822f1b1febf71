import { afterAll, beforeAll, expect, test } from "vitest";
import { launch, serveDist, type StaticSite, type TestBrowser } from "./harness";

let site: StaticSite;
let tb: TestBrowser;
beforeAll(async () => {
  site = await serveDist();
  tb = await launch();
});
afterAll(async () => {
  await tb?.close();
  await site?.close();
});

test("the built document loads with its dark background and no script errors", async () => {
  const ctx = await tb.newContext();
  const page = await ctx.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(site.origin + "/");
  await expect.poll(() => page.evaluate(() => document.getElementById("root")?.childElementCount)).toBeGreaterThan(0);
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  expect(bg).toBe("rgb(8, 8, 11)");
  expect(errors).toEqual([]);
  await ctx.close();
});
