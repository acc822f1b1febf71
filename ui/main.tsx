import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./session/root/AppRoot";
import { LangProvider } from "./views/lang";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <LangProvider>
        <AppRoot />
      </LangProvider>
    </StrictMode>,
  );
}
