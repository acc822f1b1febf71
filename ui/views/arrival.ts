import { useLayoutEffect, useRef, type RefObject } from "react";

/**
 * Gives a new screen's heading the focus when the focus has nowhere to be: the control
 * that was pressed went with the screen it stood on (the sign-in button, a game tile,
 * the sign-out button) and the focus fell to the page's body, where a screen reader
 * would start again from the top. A focus that still stands on a control, such as a tab
 * of the navigation, stays where the user put it. The element needs `tabIndex={-1}`.
 * Before paint: the screen and the focus on it arrive together, with no frame between.
 */
export function useArrivalFocus<T extends HTMLElement>(): RefObject<T | null> {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (active && active !== document.body && active.isConnected) return;
    ref.current?.focus({ preventScroll: true });
  }, []);
  return ref;
}
