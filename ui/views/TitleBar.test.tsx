import { afterEach, describe, expect, test, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";

const invoke = vi.fn((_cmd: string) => Promise.resolve(null));

async function mountWith(hostPresent: boolean, onPeri = false) {
  vi.resetModules();
  vi.doMock("../session/bridge", () => ({ hostPresent, invoke }));
  const { TitleBar } = await import("./TitleBar");
  const { LangProvider } = await import("./lang");
  localStorage.setItem("zelvo.lang", "fr");
  return render(
    <LangProvider>
      <TitleBar onPeri={onPeri} extra={<span data-testid="extra" />} />
    </LangProvider>,
  );
}

afterEach(() => {
  vi.doUnmock("../session/bridge");
  invoke.mockClear();
});

describe("TitleBar", () => {
  test("inside the host the buttons minimise and close the window", async () => {
    await mountWith(true);
    fireEvent.click(screen.getByRole("button", { name: "Réduire" }));
    fireEvent.click(screen.getByRole("button", { name: "Fermer" }));
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(["window:minimize", "window:close"]);
  });

  test("without the host the buttons do nothing", async () => {
    await mountWith(false);
    fireEvent.click(screen.getByRole("button", { name: "Réduire" }));
    fireEvent.click(screen.getByRole("button", { name: "Fermer" }));
    expect(invoke).not.toHaveBeenCalled();
  });

  test("a refused window operation is not reported", async () => {
    invoke.mockImplementationOnce(() => Promise.reject("denied"));
    await mountWith(true);
    fireEvent.click(screen.getByRole("button", { name: "Fermer" }));
    await Promise.resolve();
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  test("the bar and the brand drag the window; extra controls stand before the F3 hint", async () => {
    const { container } = await mountWith(false, true);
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
