import { useCallback } from "react";
import { registerAnchor } from "./anchors";
import { GameMark } from "./GameMark";

export interface ToyAnchorProps {
  slug: string;
  kind?: "card" | "hero";
  tone?: "light" | "dark";
  turn?: boolean;
  className?: string;
}

/** Where a game's toy stands; its flat mark shows whenever the stage is not running. */
export function ToyAnchor({ slug, kind = "card", tone = "light", turn = false, className }: ToyAnchorProps) {
  const attrs = kind === "hero" ? { "data-toy-hero": slug } : { "data-toy-card": slug };
  // the stage finds anchors through this registration, never by searching the page
  const register = useCallback(
    (el: HTMLDivElement | null) => (el ? registerAnchor(el, kind, slug, turn) : undefined),
    [kind, slug, turn],
  );
  return (
    <div
      ref={register}
      aria-hidden="true"
      className={className}
      style={{ aspectRatio: "1" }}
      {...attrs}
      {...(turn ? { "data-toy-turn": "" } : {})}
    >
      <GameMark
        slug={slug}
        className={`toy-fallback block h-full w-full p-[22%] ${tone === "dark" ? "text-night-900" : "text-white"}`}
      />
    </div>
  );
}
