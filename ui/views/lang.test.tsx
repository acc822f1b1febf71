import { describe, expect, test } from "vitest";
import { act, render, renderHook, screen } from "@testing-library/react";
import { chooseLang, LangProvider, useT } from "./lang";
import { formatDate, formatEur } from "./format";

describe("language at start", () => {
  test.each([
    ["en", ["fr-FR"], "en"],
    ["fr", ["en-US"], "fr"],
    ["FR", ["fr-FR"], "fr"],
    ["FR", ["de-DE", "it"], "en"],
    [" en", ["de-DE"], "en"],
    [null, ["de-DE", "fr-CA"], "fr"],
    [null, ["de-DE", "en-GB", "fr-FR"], "en"],
    [null, ["FR-be"], "fr"],
    [null, ["fr_FR", "de"], "en"],
    [null, ["french", "en"], "en"],
    [null, [], "en"],
  ] as const)("stored %j, preferred %j → %s", (stored, preferred, want) => {
    expect(chooseLang(stored, preferred)).toBe(want);
  });
});

function Probe() {
  const { lang, locale, t, setLang } = useT();
  return (
    <div>
      <p>{t("Bonjour", "Hello")}</p>
      <p data-testid="fmt">
        {locale} {formatEur(11.99, locale)} {formatDate("2027-01-14T12:00:00Z", locale)}
      </p>
      <button onClick={() => setLang(lang === "fr" ? "en" : "fr")}>switch</button>
      <button onClick={() => setLang(lang)}>same</button>
    </div>
  );
}

describe("LangProvider", () => {
  test("a stored choice wins over the system and is not rewritten at start", () => {
    localStorage.setItem("zelvo.lang", "en");
    render(
      <LangProvider>
        <Probe />
      </LangProvider>,
    );
    expect(screen.getByText("Hello")).toBeTruthy();
    expect(document.documentElement.lang).toBe("en");
  });

  test("choosing a language stores it, sets the root lang and redraws texts and formats", () => {
    localStorage.setItem("zelvo.lang", "en");
    render(
      <LangProvider>
        <Probe />
      </LangProvider>,
    );
    act(() => screen.getByText("switch").click());
    expect(localStorage.getItem("zelvo.lang")).toBe("fr");
    expect(document.documentElement.lang).toBe("fr");
    expect(screen.getByText("Bonjour")).toBeTruthy();
    expect(screen.getByTestId("fmt").textContent).toBe("fr-FR 11,99\u00a0€ 14 janvier 2027");
  });

  test("the detected language is not stored until the user chooses, and re-choosing stores", () => {
    render(
      <LangProvider>
        <Probe />
      </LangProvider>,
    );
    // jsdom reports en-US
    expect(screen.getByText("Hello")).toBeTruthy();
    expect(localStorage.getItem("zelvo.lang")).toBeNull();
    act(() => screen.getByText("same").click());
    expect(localStorage.getItem("zelvo.lang")).toBe("en");
  });

  test("useT outside a provider is a programming error", () => {
    expect(() => renderHook(() => useT())).toThrow("useT outside LangProvider");
  });
});
