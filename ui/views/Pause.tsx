/**
 * A comma that only assistive technology reads, between parts that the layout alone sets
 * apart (a card's plan line and its address): an engine that reads an element's text in
 * one run otherwise joins the last word of one part to the first of the next.
 */
export function Pause() {
  return <span className="sr-only">, </span>;
}
