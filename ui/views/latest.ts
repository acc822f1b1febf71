/** A ref that always holds the last rendered value, for callbacks that outlive a render. */
import { useLayoutEffect, useRef, type RefObject } from "react";

export function useLatest<T>(value: T): RefObject<T> {
  const ref = useRef(value);
  // written after the commit, before any effect or event handler can read it
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
