import { expect, it } from "vitest";
import { codeCopyText, fitScale, headlineLines } from "./layout";

it.each([
  ["Tes serveurs, sur ton PC.", ["Tes serveurs,", "sur ton PC."]],
  ["Your servers, on your PC.", ["Your servers,", "on your PC."]],
  ["Valide dans ton navigateur.", ["Valide dans", "ton navigateur."]],
  ["Approve in your browser.", ["Approve in", "your browser."]],
  ["Five words in this heading.", ["Five words", "in this heading."]],
  ["Three short words", ["Three short words"]],
])("%o is laid out as %o", (text, lines) => {
  expect(headlineLines(text)).toEqual(lines);
});

it.each([
  // the widths measured in the two engines for "Tes serveurs," in a 402 px column
  [402, [402, 330], 1],
  [402, [407, 330], (402 / 407) * 0.99],
  [0, [407], 1],
])("a column of %i px and lines of %o px: scale %f", (available, widths, scale) => {
  expect(fitScale(available, widths)).toBeCloseTo(scale, 9);
});

it("a copy of the code row gives its characters without separators, the dot giving back its hyphen", () => {
  const code = "ZLV7-K4QX";
  expect(codeCopyText(code, Array(9).fill(true))).toBe("ZLV7-K4QX");
  expect(codeCopyText(code, [false, true, true, false, false, false, false, false, false])).toBe("LV");
  expect(codeCopyText(code, Array(9).fill(false))).toBeNull();
});
