// Placeholder until the showcase is built: its column stays empty.
export function GameShowcase(_props: { items: readonly unknown[]; interval?: number; className?: string }) {
  return null;
}
