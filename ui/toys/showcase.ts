/** The showcase's auto-advance: one one-shot timer, restarted on every change that matters. */
import { useCallback, useEffect, useState } from "react";
import { useReducedMotion } from "./reducedMotion";
import { useWindowFocused } from "../theme/attention";

/** The backdrop word: the name up to its first space ("Counter-Strike 2" → "Counter-Strike"). */
export function backdropWord(name: string): string {
  const space = name.indexOf(" ");
  return space < 0 ? name : name.slice(0, space);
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

export function useShowcase(count: number, interval: number): Showcase {
  const [rawIndex, setIndex] = useState(0);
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
