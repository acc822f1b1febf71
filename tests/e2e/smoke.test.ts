import { expect, test } from "vitest";
import { useSiteAndBrowser } from "./harness";

const suite = useSiteAndBrowser();

test("the built document loads with its dark background and no script errors", async () => {
  const ctx = await suite.tb.newContext();
  const page = await ctx.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(suite.site.origin + "/");
  await expect.poll(() => page.evaluate(() => document.getElementById("root")?.childElementCount)).toBeGreaterThan(0);
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  expect(bg).toBe("rgb(8, 8, 11)");
  expect(errors).toEqual([]);
  await ctx.close();
});
