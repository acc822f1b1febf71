/** The showcase's auto-advance: one one-shot timer, restarted on every change that matters. */
import { useCallback, useEffect, useState } from "react";
import { useReducedMotion } from "./reducedMotion";
import { useWindowFocused } from "../theme/attention";

/** The backdrop word: the name up to its first space ("Counter-Strike 2" → "Counter-Strike"). */
export function backdropWord(name: string): string {
  const space = name.indexOf(" ");
  return space < 0 ? name : name.slice(0, space);
}

/** The game the address's `show` names, so a reload shows the same one; else the first. */
export function showcaseStart(search: string, slugs: readonly string[]): number {
  const slug = new URLSearchParams(search).get("show");
  const at = slug === null ? -1 : slugs.indexOf(slug);
  return at < 0 ? 0 : at;
}

export function autoAdvances(s: { paused: boolean; reduced: boolean; count: number }): boolean {
  return !s.paused && !s.reduced && s.count >= 2;
}

export interface Showcase {
  index: number;
  /** Auto-advance is on: the timer runs and the current tab shows its bar. */
  running: boolean;
  select(index: number): void;
  pause(): void;
  resume(): void;
}

export function useShowcase(count: number, interval: number, start: () => number = () => 0): Showcase {
  const [rawIndex, setIndex] = useState(start);
  const [paused, setPaused] = useState(false);
  const reduced = useReducedMotion();
  // a list that shrank must not leave the index past its end
  const index = count > 0 ? rawIndex % count : 0;

  // a window without the focus holds like a hovered card, and starts a full interval on return
  const focused = useWindowFocused();
  const running = autoAdvances({ paused: paused || !focused, reduced, count });
  useEffect(() => {
    if (!running) return;
    const timer = setTimeout(() => setIndex((index + 1) % count), interval);
    return () => clearTimeout(timer);
  }, [index, running, interval, count]);

  // the same index again is no change: the timer and the bar go on
  const select = useCallback((i: number) => setIndex(i), []);
  const pause = useCallback(() => setPaused(true), []);
  const resume = useCallback(() => setPaused(false), []);
  return { index, running, select, pause, resume };
}
