/**
 * Whether the window has the user's attention. Beside a running game the game has the
 * focus: endless animations stand still then, so the window costs the game nothing.
 */
import { useEffect, useState } from "react";

/** False from the window's blur to its next focus; true until a blur is seen. */
export function useWindowFocused(): boolean {
  const [focused, setFocused] = useState(true);
  useEffect(() => {
    const on = () => setFocused(true);
    const off = () => setFocused(false);
    window.addEventListener("focus", on);
    window.addEventListener("blur", off);
    return () => {
      window.removeEventListener("focus", on);
      window.removeEventListener("blur", off);
    };
  }, []);
  return focused;
}

/** Marks the root element `data-quiet` while the window lacks the focus; the theme pauses endless animations then. */
export function markQuietWhenUnfocused(root: HTMLElement = document.documentElement): () => void {
  const on = () => root.removeAttribute("data-quiet");
  const off = () => root.setAttribute("data-quiet", "");
  window.addEventListener("focus", on);
  window.addEventListener("blur", off);
  return () => {
    window.removeEventListener("focus", on);
    window.removeEventListener("blur", off);
    on();
  };
}
