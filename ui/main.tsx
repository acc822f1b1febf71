import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./session/AppRoot";
import { LangProvider } from "./views/lang";
import { markQuietWhenUnfocused } from "./theme/attention";

const root = document.getElementById("root");
if (root) {
  markQuietWhenUnfocused();
  createRoot(root).render(
    <StrictMode>
      <LangProvider>
        <AppRoot />
      </LangProvider>
    </StrictMode>,
  );
}
