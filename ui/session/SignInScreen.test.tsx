import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { LangProvider } from "../views/lang";
import { SignInScreen } from "./SignInScreen";

vi.mock("./api", () => ({ startDeviceLogin: vi.fn(), pollDeviceToken: vi.fn(), openExternal: vi.fn() }));
const api = await import("./api");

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
    vi.mocked(api.startDeviceLogin).mockReturnValue(new Promise((_, reject) => (finish = reject)));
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
    vi.mocked(api.startDeviceLogin).mockRejectedValue(new Error("offline"));
    mount();
    fireEvent.click(screen.getByRole("button", { name: "Se connecter avec Discord" }));
    await act(async () => {});
    fireEvent.click(screen.getByRole("button", { name: "en" }));
    expect(screen.getByRole("button", { name: "Sign in with Discord" })).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toMatch(/^Impossible de joindre/);
  });
});
