import type { GameSlug } from "../session/services/records";

export interface Game {
  slug: GameSlug;
  name: string;
}

export const GAMES: readonly Game[] = [
  { slug: "minecraft", name: "Minecraft" },
  { slug: "cs2", name: "Counter-Strike 2" },
  { slug: "rust", name: "Rust" },
  { slug: "valheim", name: "Valheim" },
  { slug: "palworld", name: "Palworld" },
];
