/**
 * A comma that only assistive technology reads, between parts that the layout alone sets
 * apart (a card's plan line and its address): an engine that reads an element's text in
 * one run otherwise joins the last word of one part to the first of the next. It stays
 * in the flow at no size and no height, so no line grows, with its space kept at the end
 * of a line, so the engines read ", " where it stands rather than a comma they set apart
 * with spaces of their own.
 */
export function Pause() {
  return <span className="text-[0px] leading-[0] whitespace-pre">, </span>;
}
