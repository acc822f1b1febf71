import { useT, type Lang } from "./lang";

export interface LanguageSwitchProps {
  tone?: "light" | "dark";
  /** Outer spacing from the caller. */
  className?: string;
}

const CODES: readonly Lang[] = ["fr", "en"];

export function LanguageSwitch({ tone = "light", className = "" }: LanguageSwitchProps) {
  const { lang, setLang, t } = useT();
  const current = tone === "light" ? "bg-white/10 text-white" : "bg-night-950 text-white";
  const other = tone === "light" ? "text-mist-400 hover:text-white" : "text-night-950/55 hover:text-night-950";
  return (
    <div
      role="group"
      aria-label={t("Langue", "Language")}
      className={`flex items-center gap-0.5 rounded-full p-0.5 text-[12px] font-semibold ${className}`}
    >
      {CODES.map((code) => (
        <button
          key={code}
          type="button"
          lang={code}
          aria-pressed={code === lang}
          onClick={() => setLang(code)}
          className={`rounded-full px-2.5 py-1 uppercase transition-colors ${code === lang ? current : other}`}
        >
          {code}
        </button>
      ))}
    </div>
  );
}
