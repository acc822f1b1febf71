/** Layout rules of the sign-in screen that are worth more than a class name. */

/**
 * The heading's lines, so no engine leaves a lone word on a line of its own: a sentence
 * of two clauses breaks after its comma ("Tes serveurs," / "sur ton PC."); any other
 * heading of four words or more breaks between its halves, the longer half below
 * ("Valide dans" / "ton navigateur."). A shorter heading is one line that wraps as usual.
 */
export function headlineLines(text: string): string[] {
  const at = text.indexOf(", ");
  if (at >= 0) return [text.slice(0, at + 1), text.slice(at + 2)];
  const words = text.split(" ");
  if (words.length < 4) return [text];
  const half = Math.floor(words.length / 2);
  return [words.slice(0, half).join(" "), words.slice(half).join(" ")];
}

/** The font scale at which the widest line fits `available` pixels: 1 where it already fits. */
export function fitScale(available: number, lineWidths: readonly number[]): number {
  const widest = Math.max(0, ...lineWidths);
  if (!(available > 0) || widest <= available) return 1;
  // a hair under the exact ratio: glyph widths do not scale perfectly linearly
  return (available / widest) * 0.99;
}

/**
 * What a copy of the code row gives: the characters of the selected tiles, a dot slot
 * giving back its hyphen, with no separator ("ZLV7-K4QX" for the whole row). `picked` is
 * one flag per character of `code`; null when nothing of the row is selected.
 */
export function codeCopyText(code: string, picked: readonly boolean[]): string | null {
  const chars = Array.from(code).filter((_, i) => picked[i]);
  return chars.length ? chars.join("") : null;
}
