import { readFileSync } from "node:fs";
import path from "node:path";
import { expect, it } from "vitest";
import { BRAND_GLYPH_PATH } from "../../views/BrandMark";

it("the index page's own loading frame draws the brand glyph the application draws", () => {
  const html = readFileSync(path.resolve("ui/index.html"), "utf8");
  const root = /<div id="root">([\s\S]*?)<\/div>\s*<\/body>/.exec(html)?.[1] ?? "";
  expect(root.replace(/\s+/g, " ")).toContain(`d="${BRAND_GLYPH_PATH}"`);
  expect(root).toContain('class="boot-spinner"');
});
