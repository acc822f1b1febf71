// Placeholder until the toy stage is built: an empty square in the anchor's place.
export interface ToyAnchorProps {
  slug: string;
  kind?: "card" | "hero";
  tone?: "light" | "dark";
  turn?: boolean;
  className?: string;
}

export function ToyAnchor({ slug, kind = "card", turn = false, className }: ToyAnchorProps) {
  const attrs = kind === "hero" ? { "data-toy-hero": slug } : { "data-toy-card": slug };
  return (
    <div aria-hidden="true" className={className} style={{ aspectRatio: "1" }} {...attrs} {...(turn ? { "data-toy-turn": "" } : {})} />
  );
}
