import { GameMark } from "./GameMark";
import { ToyAnchor } from "./ToyAnchor";
import type { GameRef } from "../session/services/records";
import { backdropWord, showcaseStart, useShowcase } from "./showcase";
import { useAddress } from "../session/root/useRest";

export interface GameShowcaseProps {
  items: readonly GameRef[];
  /** The tab list's name, in the UI's language: the owner's text. */
  label: string;
  interval?: number;
  className?: string;
}

const PROGRESS = "@keyframes zelvo-showcase-progress{from{transform:scaleX(0)}to{transform:scaleX(1)}}";

/** The periwinkle card that shows the games one at a time, their toys drawn by the stage. */
export function GameShowcase({ items, label, interval = 3800, className }: GameShowcaseProps) {
  const { index, running, select, pause, resume } = useShowcase(items.length, interval, () =>
    showcaseStart(
      window.location.search,
      items.map((item) => item.slug),
    ),
  );
  const current = items[index];
  // A reload (the page woken from rest) shows the same game.
  useAddress({ show: current?.slug ?? null });
  return (
    <div
      data-toy-drag=""
      onPointerEnter={pause}
      onPointerLeave={resume}
      className={`peri-card relative flex cursor-grab touch-pan-y flex-col overflow-hidden rounded-[36px] p-5 text-white select-none active:cursor-grabbing sm:rounded-[48px] sm:p-7 ${className ?? ""}`}
    >
      <style>{PROGRESS}</style>
      <div aria-live="polite" className="pointer-events-none absolute inset-x-0 top-[6%] h-[30%]">
        {items.map((item, i) => (
          <span
            key={item.slug}
            aria-hidden={i === index ? undefined : true}
            className={`absolute inset-0 flex items-center justify-center whitespace-nowrap text-[clamp(2.75rem,8vw,7.5rem)] leading-none font-black tracking-tight text-white/16 uppercase transition-all duration-700 ${
              i === index ? "translate-y-0 opacity-100" : "translate-y-6 opacity-0"
            }`}
          >
            {backdropWord(item.name)}
          </span>
        ))}
      </div>

      <div className="relative flex min-h-0 flex-1 items-center justify-center">
        <div className="absolute bottom-[10%] left-1/2 h-[7%] w-[44%] -translate-x-1/2 rounded-[50%] bg-night-950/40 blur-xl" />
        {items.map((item, i) => (
          <ToyAnchor
            key={item.slug}
            slug={item.slug}
            kind="card"
            tone="light"
            turn
            className={i === index ? "relative w-[min(70%,26rem)]" : "hidden"}
          />
        ))}
      </div>

      <div className="relative">
        <div className="text-[28px] leading-none font-black sm:text-[34px]">{current?.name}</div>
        <div role="tablist" aria-label={label} className="mt-4 flex flex-wrap gap-2">
          {items.map((item, i) => {
            const selected = i === index;
            return (
              <button
                key={item.slug}
                type="button"
                role="tab"
                aria-selected={selected}
                onClick={() => select(i)}
                className={`relative flex items-center gap-1.5 overflow-hidden rounded-full px-3 py-1.5 text-xs font-semibold transition-colors ${
                  selected ? "bg-white text-peri-600" : "bg-white/18 text-white hover:bg-white/28"
                }`}
              >
                <GameMark slug={item.slug} width={14} height={14} className="h-3.5 w-3.5" />
                {item.name}
                {selected && running && (
                  <span
                    key={`${index}:${interval}`}
                    aria-hidden="true"
                    data-progress=""
                    className="absolute inset-x-0 bottom-0 h-[3px] origin-left bg-peri-400"
                    style={{ animation: `zelvo-showcase-progress ${interval}ms linear both` }}
                  />
                )}
              </button>
            );
          })}
        </div>
      </div>
    </div>
  );
}
