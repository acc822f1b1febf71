import { GAME_SLUGS, type GameSlug } from "../session/services/records";

/** The five games in their fixed order; a toy's place here is its stagger index. */
export const TOY_SLUGS = GAME_SLUGS;

export type ToySlug = GameSlug;

export function isToySlug(value: string): value is ToySlug {
  return (TOY_SLUGS as readonly string[]).includes(value);
}
