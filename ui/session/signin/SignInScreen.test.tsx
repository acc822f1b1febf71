import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { fakeService } from "../../../tests/ui/fakeService";
import { LangProvider } from "../../views/lang";
import { SignInScreen } from "./SignInScreen";

function mount() {
  localStorage.setItem("zelvo.lang", "fr");
  render(
    <LangProvider>
      <SignInScreen onSignedIn={async () => ({})} />
    </LangProvider>,
  );
}

describe("sign-in screen", () => {
  it("while starting the button reads Ouverture… and cannot be pressed again", async () => {
    let finish!: (e: unknown) => void;
    const api = fakeService({ startDeviceLogin: () => new Promise((_, reject) => (finish = reject)) });
    mount();
    fireEvent.click(screen.getByRole("button", { name: "Se connecter avec Discord" }));
    const busy = screen.getByRole("button", { name: "Ouverture…" }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    fireEvent.click(busy);
    expect(api.startDeviceLogin).toHaveBeenCalledTimes(1);
    await act(async () => finish(new Error("HTTP 502")));
    expect(screen.getByRole("alert").textContent).toBe("Impossible de joindre localhost. Vérifie ta connexion puis réessaie.");
  });

  it("an error already shown keeps its language; the rest of the screen follows the switch", async () => {
    fakeService({ startDeviceLogin: () => Promise.reject(new Error("offline")) });
    mount();
    fireEvent.click(screen.getByRole("button", { name: "Se connecter avec Discord" }));
    await act(async () => {});
    fireEvent.click(screen.getByRole("button", { name: "en" }));
    expect(screen.getByRole("button", { name: "Sign in with Discord" })).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toMatch(/^Impossible de joindre/);
  });

  it("names the showcase's tab list in the UI's language", () => {
    fakeService();
    mount();
    expect(screen.getByRole("tablist", { name: "Jeux" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "en" }));
    expect(screen.getByRole("tablist", { name: "Games" })).toBeTruthy();
  });
});
