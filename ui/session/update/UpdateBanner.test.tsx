import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { LangProvider } from "../../views/lang";
import { createUpdateNotice, type UpdateNotice, type UpdateState } from "./update";
import { UpdateBanner } from "./UpdateBanner";
import { UpdateStatus } from "./UpdateStatus";

function mount(state: UpdateState, lang: "fr" | "en") {
  localStorage.setItem("zelvo.lang", lang);
  const notice: UpdateNotice = createUpdateNotice({ updater: null, demo: false });
  notice.store.set(state);
  const install = vi.spyOn(notice, "installUpdate").mockResolvedValue();
  const check = vi.spyOn(notice, "checkForUpdate").mockResolvedValue();
  const view = render(
    <LangProvider>
      <UpdateBanner notice={notice} />
      <UpdateStatus version="0.2.3" notice={notice} />
    </LangProvider>,
  );
  return { notice, install, check, view };
}

const v = "0.3.0";
// [state, language, banner line, banner button, status line, status line colour, status button]
const CASES: [UpdateState, "fr" | "en", string | null, string | null, string | null, string | null, string][] = [
  [{ step: "idle" }, "fr", null, null, null, null, "Rechercher les mises à jour"],
  [{ step: "checking" }, "fr", null, null, "Recherche…", "text-mist-400", "Rechercher les mises à jour"],
  [{ step: "checking" }, "en", null, null, "Checking…", "text-mist-400", "Check for updates"],
  [{ step: "uptodate" }, "fr", null, null, "À jour", "text-ok", "Rechercher les mises à jour"],
  [{ step: "uptodate" }, "en", null, null, "Up to date", "text-ok", "Check for updates"],
  [{ step: "unreachable" }, "fr", null, null, "Impossible de vérifier", "text-mist-400", "Rechercher les mises à jour"],
  [{ step: "unreachable" }, "en", null, null, "Couldn't check", "text-mist-400", "Check for updates"],
  [
    { step: "ready", version: v },
    "fr",
    "Version 0.3.0 disponible",
    "Mettre à jour",
    "0.3.0 disponible",
    "text-ok",
    "Mettre à jour",
  ],
  [{ step: "ready", version: v }, "en", "Version 0.3.0 is out", "Update", "0.3.0 is out", "text-ok", "Update"],
  [
    { step: "installing", version: v, percent: null },
    "fr",
    "Mise à jour… ",
    null,
    "Installation…",
    "text-mist-400",
    "Rechercher les mises à jour",
  ],
  [
    { step: "installing", version: v, percent: null },
    "en",
    "Updating… ",
    null,
    "Installing…",
    "text-mist-400",
    "Check for updates",
  ],
  [
    { step: "installing", version: v, percent: 30 },
    "fr",
    "Mise à jour… 30 %",
    null,
    "Installation…",
    "text-mist-400",
    "Rechercher les mises à jour",
  ],
  [
    { step: "installing", version: v, percent: 30 },
    "en",
    "Updating… 30%",
    null,
    "Installing…",
    "text-mist-400",
    "Check for updates",
  ],
  [
    { step: "installing", version: v, percent: 100 },
    "fr",
    "Redémarrage…",
    null,
    "Installation…",
    "text-mist-400",
    "Rechercher les mises à jour",
  ],
  [
    { step: "installing", version: v, percent: 100 },
    "en",
    "Restarting…",
    null,
    "Installing…",
    "text-mist-400",
    "Check for updates",
  ],
  [
    { step: "failed", version: v },
    "fr",
    "La mise à jour a échoué.",
    "Réessayer",
    "Échec de la mise à jour",
    "text-mist-400",
    "Mettre à jour",
  ],
  [{ step: "failed", version: v }, "en", "The update failed.", "Retry", "Update failed", "text-mist-400", "Update"],
];

describe("update banner and status", () => {
  it.each(CASES)("%o in %s", (state, lang, line, bannerButton, statusLine, colour, statusButton) => {
    const { view } = mount(state, lang);
    const banner = screen.queryByRole("status");
    if (line === null) {
      expect(banner).toBeNull();
    } else {
      expect(banner?.querySelector("p")?.textContent).toBe(line);
      const buttons = banner!.querySelectorAll("button");
      expect([...buttons].map((b) => b.textContent)).toEqual(bannerButton ? [bannerButton] : []);
    }
    const status = view.container.querySelector("[data-update-status]");
    expect(status?.textContent ?? null).toBe(statusLine);
    if (colour) expect(status?.classList.contains(colour)).toBe(true);
    expect(screen.getByTestId("app-version").textContent).toBe("0.2.3");
    const buttons = [...view.container.querySelectorAll("button")];
    const button = buttons[buttons.length - 1]!;
    expect(button.textContent).toBe(statusButton);
    expect(button.disabled).toBe(state.step === "checking" || state.step === "installing");
  });

  it("the progress fill follows the percent; without one it is a pulsing third", () => {
    const { notice } = mount({ step: "installing", version: v, percent: null }, "fr");
    const fill = () => document.querySelector("[data-update-progress] > div") as HTMLElement;
    expect(fill().classList.contains("w-1/3")).toBe(true);
    expect(fill().classList.contains("animate-pulse")).toBe(true);
    act(() => notice.store.set({ step: "installing", version: v, percent: 60 }));
    expect(fill().style.width).toBe("60%");
    expect(fill().classList.contains("animate-pulse")).toBe(false);
  });

  it.each([
    [{ step: "ready", version: v } as UpdateState, "install"],
    [{ step: "failed", version: v } as UpdateState, "install"],
    [{ step: "uptodate" } as UpdateState, "manual check"],
  ])("from %o the buttons start the %s", (state, what) => {
    const { install, check, view } = mount(state, "fr");
    for (const button of view.container.querySelectorAll("button")) fireEvent.click(button);
    if (what === "install") {
      expect(install).toHaveBeenCalledTimes(2); // the banner's button and the status's
      expect(check).not.toHaveBeenCalled();
    } else {
      expect(install).not.toHaveBeenCalled();
      expect(check).toHaveBeenCalledWith(true);
    }
  });

  it("both forms read the same state and follow it at once; the vertical button spans the width", () => {
    localStorage.setItem("zelvo.lang", "en");
    const notice = createUpdateNotice({ updater: null, demo: false });
    const view = render(
      <LangProvider>
        <UpdateBanner notice={notice} />
        <UpdateBanner orientation="vertical" notice={notice} />
      </LangProvider>,
    );
    expect(screen.queryAllByRole("status")).toHaveLength(0);
    act(() => notice.store.set({ step: "ready", version: "1.0.0" }));
    const banners = screen.getAllByRole("status");
    expect(banners.map((b) => b.getAttribute("data-update-banner"))).toEqual(["horizontal", "vertical"]);
    expect(banners.map((b) => b.querySelector("p")?.textContent)).toEqual(["Version 1.0.0 is out", "Version 1.0.0 is out"]);
    expect(banners[1]!.querySelector("button")?.classList.contains("w-full")).toBe(true);
    act(() => notice.store.set({ step: "checking" }));
    expect(screen.queryAllByRole("status")).toHaveLength(0);
    view.unmount();
  });
});
