import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot, restoreAtStart } from "./session/root/AppRoot";
import { LangProvider } from "./views/lang";
import { markQuietWhenUnfocused } from "./theme/attention";
import type { EarlyRestore } from "./session/root/root";

/**
 * Calls `then` once the theme's style sheet has arrived (or failed to). The page names it
 * for print only, so it does not hold up the loading frame's first paint; a copy made here
 * applies it everywhere without blocking anything.
 */
function whenStyled(then: () => void) {
  const named = document.querySelector<HTMLLinkElement>("link[data-theme]");
  if (!named) return then();
  const link = document.createElement("link");
  link.rel = "stylesheet";
  link.href = named.href;
  link.crossOrigin = named.crossOrigin;
  const done = () => {
    link.removeEventListener("load", done);
    link.removeEventListener("error", done);
    named.remove();
    then();
  };
  link.addEventListener("load", done);
  link.addEventListener("error", done);
  named.after(link);
}

// The stored session is looked up while the style sheet arrives, so the first render is
// usually the screen it calls for, with no loading state in between.
// The host's hidden shader warm-up on a first start loads this page with ?shader-warm-up:
// it draws the toys once and nothing else (toys/warmup.ts); it has no bridge.
const root = document.getElementById("root");
if (new URLSearchParams(location.search).has("shader-warm-up")) {
  void import("./toys/warmup").then(({ runWarmUp }) => runWarmUp());
} else if (root) {
  const restore = restoreAtStart();
  whenStyled(() => mount(root, restore));
}

function mount(root: HTMLElement, restore: EarlyRestore) {
  markQuietWhenUnfocused();
  createRoot(root).render(
    <StrictMode>
      <LangProvider>
        <AppRoot restore={restore} />
      </LangProvider>
    </StrictMode>,
  );
}
