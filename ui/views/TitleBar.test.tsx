import { describe, expect, test } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { fakeService } from "../../tests/ui/fakeService";
import { demoService } from "../session/services/demo";
import { service } from "../session/services/current";
import { LangProvider } from "./lang";
import { TitleBar } from "./TitleBar";

function mount(onPeri = false) {
  localStorage.setItem("zelvo.lang", "fr");
  return render(
    <LangProvider>
      <TitleBar onPeri={onPeri} extra={<span data-testid="extra" />} />
    </LangProvider>,
  );
}

describe("TitleBar", () => {
  test("the buttons minimise and close the window", () => {
    const svc = fakeService({ windowOp: async () => {} });
    mount();
    fireEvent.click(screen.getByRole("button", { name: "Réduire" }));
    fireEvent.click(screen.getByRole("button", { name: "Fermer" }));
    expect(svc.windowOp.mock.calls).toEqual([["minimize"], ["close"]]);
  });

  test("without the host the page runs on the demo service, whose buttons do nothing", async () => {
    // jsdom has no bridge: the page's own choice applies
    expect(service()).toBe(demoService);
    mount();
    fireEvent.click(screen.getByRole("button", { name: "Réduire" }));
    fireEvent.click(screen.getByRole("button", { name: "Fermer" }));
    await expect(demoService.windowOp("close")).resolves.toBeUndefined();
  });

  test("a refused window operation is not reported", async () => {
    const svc = fakeService({ windowOp: () => Promise.reject("denied") });
    mount();
    fireEvent.click(screen.getByRole("button", { name: "Fermer" }));
    await Promise.resolve();
    expect(svc.windowOp).toHaveBeenCalledTimes(1);
  });

  test("the bar and the brand drag the window; extra controls stand before the F3 hint", () => {
    const { container } = mount(true);
    const bar = container.querySelector("header")!;
    expect(bar.getAttribute("data-drag-region")).toBe("true");
    const brand = bar.firstElementChild as HTMLElement;
    expect(brand.getAttribute("data-drag-region")).toBe("true");
    expect(brand.className).toContain("pointer-events-none");
    const hint = screen.getByText("F3");
    expect(hint.getAttribute("title")).toBe("F3 affiche ou masque Zelvo");
    expect(hint.hasAttribute("data-drag-region")).toBe(false);
    const extra = screen.getByTestId("extra");
    expect(extra.compareDocumentPosition(hint) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });
});
