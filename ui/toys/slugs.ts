/** The five games in their fixed order; a toy's place here is its stagger index. */
export const TOY_SLUGS = ["minecraft", "cs2", "rust", "valheim", "palworld"] as const;

export type ToySlug = (typeof TOY_SLUGS)[number];

export function isToySlug(value: string): value is ToySlug {
  return (TOY_SLUGS as readonly string[]).includes(value);
}
