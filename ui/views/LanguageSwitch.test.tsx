import { describe, expect, test } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { LangProvider } from "./lang";
import { LanguageSwitch } from "./LanguageSwitch";

describe("LanguageSwitch", () => {
  test("marks the current language pressed and switches on press", () => {
    localStorage.setItem("zelvo.lang", "fr");
    render(
      <LangProvider>
        <LanguageSwitch tone="dark" />
      </LangProvider>,
    );
    expect(screen.getByRole("group", { name: "Langue" })).toBeTruthy();
    const [fr, en] = screen.getAllByRole("button");
    expect([fr!.getAttribute("lang"), en!.getAttribute("lang")]).toEqual(["fr", "en"]);
    expect([fr!.getAttribute("aria-pressed"), en!.getAttribute("aria-pressed")]).toEqual(["true", "false"]);
    fireEvent.click(en!);
    expect(screen.getByRole("group", { name: "Language" })).toBeTruthy();
    expect([fr!.getAttribute("aria-pressed"), en!.getAttribute("aria-pressed")]).toEqual(["false", "true"]);
    expect(localStorage.getItem("zelvo.lang")).toBe("en");
  });
});
