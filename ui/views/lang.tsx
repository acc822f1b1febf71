import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";

export type Lang = "fr" | "en";

export const LANG_KEY = "zelvo.lang";

export interface LangContextValue {
  lang: Lang;
  setLang: (lang: Lang) => void;
  locale: string;
  t: (fr: string, en: string) => string;
}

export function localeFor(lang: Lang): string {
  return lang === "fr" ? "fr-FR" : "en-IE";
}

/**
 * The language at start: an explicit stored choice ("fr"/"en", case matters), else the
 * first preferred language whose primary subtag is fr or en, else English.
 */
export function chooseLang(stored: string | null | undefined, preferred: readonly string[]): Lang {
  if (stored === "fr" || stored === "en") return stored;
  for (const tag of preferred) {
    const primary = tag.toLowerCase().split("-")[0];
    if (primary === "fr" || primary === "en") return primary;
  }
  return "en";
}

function readStored(): string | null {
  try {
    return localStorage.getItem(LANG_KEY);
  } catch {
    return null; // storage unavailable: fall back to detection
  }
}

function preferredLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  if (navigator.languages && navigator.languages.length > 0) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}

const LangContext = createContext<LangContextValue | null>(null);

export function LangProvider({ children }: { children?: ReactNode }) {
  const [lang, setCurrent] = useState<Lang>(() => chooseLang(readStored(), preferredLanguages()));

  const setLang = useCallback((next: Lang) => {
    try {
      localStorage.setItem(LANG_KEY, next);
    } catch {
      // not persisted; the choice still applies for this run
    }
    document.documentElement.lang = next;
    setCurrent(next);
  }, []);

  useEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);

  const value = useMemo<LangContextValue>(
    () => ({
      lang,
      setLang,
      locale: localeFor(lang),
      t: (fr, en) => (lang === "fr" ? fr : en),
    }),
    [lang, setLang],
  );

  return <LangContext.Provider value={value}>{children}</LangContext.Provider>;
}

export function useT(): LangContextValue {
  const value = useContext(LangContext);
  if (!value) throw new Error("useT outside LangProvider");
  return value;
}
