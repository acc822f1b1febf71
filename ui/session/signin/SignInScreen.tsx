import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { GameShowcase } from "../../toys/GameShowcase";
import { useArrivalFocus } from "../../views/arrival";
import { CopyButton } from "../../views/CopyButton";
import { GAMES } from "../../views/games";
import { Icons } from "../../views/Icons";
import { LanguageSwitch } from "../../views/LanguageSwitch";
import { TitleBar } from "../../views/TitleBar";
import { useT, type Lang } from "../../views/lang";
import { openExternal, pollDeviceToken, revokeAtService, startDeviceLogin } from "../services/api";
import { useLatest } from "../../views/latest";
import { codeCopyText, fitScale, headlineLines } from "./layout";
import { SERVICE_HOST } from "../services/origin";
import { createSignIn, type HandOffResult, type SignIn, type SignInError, type SignInState } from "./signin";
import { signInHoldsRest } from "../root/rest";
import { useRestHold } from "../root/useRest";

export interface SignInScreenProps {
  /** Takes the new token; completes once the dashboard can show, or asks to `enter` (see HandOffResult). */
  onSignedIn: (token: string) => Promise<HandOffResult>;
}

const H = SERVICE_HOST;

function errorText(error: SignInError): string {
  const pick = (fr: string, en: string) => (error.lang === "fr" ? fr : en);
  return error.kind === "start"
    ? pick(
        `Impossible de joindre ${H}. Vérifie ta connexion puis réessaie.`,
        `Can't reach ${H}. Check your connection and try again.`,
      )
    : pick("Le code a expiré. Relance la connexion.", "The code has expired. Start the sign-in again.");
}

const HEADLINE = "text-[length:calc(clamp(3rem,6.4vw,6rem)*var(--fit,1))] leading-[0.92] font-black";
const PILL =
  "mt-9 inline-flex items-center gap-3 rounded-full bg-night-950 px-7 py-4 text-[15px] font-semibold text-white transition-colors hover:bg-night-800 disabled:opacity-70";

export function SignInScreen({ onSignedIn }: SignInScreenProps) {
  const { lang, t } = useT();
  const [state, setState] = useState<SignInState>({ step: "idle" });
  const flow = useRef<SignIn | null>(null);
  const langRef = useLatest<Lang>(lang);
  const handOff = useLatest(onSignedIn);
  // A reload would lose a sign-in under way: the page may not rest meanwhile.
  useRestHold("signin", signInHoldsRest(state));

  // Before paint, so the button the first frame shows already has its flow: a press
  // between the first render and a passive effect would do nothing.
  useLayoutEffect(() => {
    const s = createSignIn({
      startDeviceLogin,
      pollDeviceToken,
      openExternal,
      handOff: (token) => handOff.current(token),
      revoke: (token) => void revokeAtService(token),
      lang: () => langRef.current,
      onChange: setState,
    });
    flow.current = s;
    setState(s.state);
    return () => {
      s.dispose();
      flow.current = null;
    };
  }, [handOff, langRef]);

  return (
    <div className="stage flex h-full w-full flex-col text-night-950">
      <TitleBar onPeri extra={<LanguageSwitch tone="dark" className="mr-2" />} />
      {/* minmax(0, …): the columns keep their 1 : 1.05 whatever the left column holds */}
      <main className="grid min-h-0 flex-1 grid-cols-[minmax(0,1fr)_minmax(0,1.05fr)] items-center gap-10 px-12 pb-8">
        {state.step === "waiting" ? (
          <div key="waiting" className="rise max-w-lg">
            <Headline text={t("Valide dans ton navigateur.", "Approve in your browser.")} />
            {state.openFailed ? (
              <>
                <p className="mt-6 max-w-md text-lg text-night-950/75">
                  {t(
                    "Ton navigateur ne s'est pas ouvert. Ouvre cette adresse, vérifie qu'elle affiche ce code, connecte-toi avec Discord et autorise l'app.",
                    "Your browser didn't open. Open this address, check that it shows this code, sign in with Discord and allow the app.",
                  )}
                </p>
                <div className="mt-3 flex max-w-md items-center gap-2 rounded-[20px] bg-night-950/10 py-1 pr-1 pl-4">
                  <span data-approval-address="" className="selectable min-w-0 flex-1 font-mono text-sm break-all">
                    {state.login.verification_uri_complete}
                  </span>
                  <CopyButton value={state.login.verification_uri_complete} className="hover:bg-night-950/10" />
                </div>
              </>
            ) : (
              <p className="mt-6 max-w-md text-lg text-night-950/75">
                {t(
                  `Une page ${H} vient de s'ouvrir. Vérifie qu'elle affiche ce code, connecte-toi avec Discord et autorise l'app.`,
                  `A ${H} page just opened. Check that it shows this code, sign in with Discord and allow the app.`,
                )}
              </p>
            )}
            <CodeTiles code={state.login.user_code} />
            <div className="mt-8 flex items-center gap-3 text-[15px] font-semibold">
              <span className="relative flex size-2.5">
                <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-night-950/40" />
                <span className="relative inline-flex size-2.5 rounded-full bg-night-950" />
              </span>
              {t("En attente de validation…", "Waiting for approval…")}
            </div>
            <div className="mt-8 flex items-center gap-5 text-sm">
              <button
                type="button"
                onClick={() => flow.current?.reopen()}
                className="inline-flex items-center gap-1.5 font-semibold hover:underline"
              >
                {t("Rouvrir la page", "Reopen the page")}
                <Icons.External size={16} />
              </button>
              <button
                type="button"
                onClick={() => flow.current?.cancel()}
                className="text-night-950/60 hover:text-night-950 hover:underline"
              >
                {t("Annuler", "Cancel")}
              </button>
            </div>
          </div>
        ) : (
          <div key="form" className="rise max-w-lg">
            <Headline text={t("Tes serveurs, sur ton PC.", "Your servers, on your PC.")} />
            <p className="mt-6 max-w-md text-lg text-night-950/75">
              {t(
                "Connecte ton compte Zelvo pour retrouver tes serveurs de jeu, leur état et leurs adresses.",
                "Connect your Zelvo account to see your game servers, their status and their addresses.",
              )}
            </p>
            {(state.step === "idle" || state.step === "retry") && state.error && (
              <p role="alert" className="mt-5 text-[15px] font-semibold">
                {errorText(state.error)}
              </p>
            )}
            {state.step === "unsaved" && (
              <p role="alert" className="mt-5 text-[15px] font-semibold">
                {t(
                  "Aucun trousseau disponible : ta session ne peut pas être enregistrée et durera jusqu'à la fermeture de l'app.",
                  "No keyring available: your session can't be saved and lasts until the app closes.",
                )}
              </p>
            )}
            {state.step === "retry" ? (
              // The token has arrived: trying again reads the user with it, without a new sign-in.
              <button type="button" disabled={state.busy} onClick={() => flow.current?.retry()} className={PILL}>
                {t("Réessayer", "Try again")}
              </button>
            ) : state.step === "unsaved" ? (
              <button type="button" onClick={() => flow.current?.proceed()} className={PILL}>
                {t("Continuer", "Continue")}
              </button>
            ) : (
              <button type="button" disabled={state.step === "starting"} onClick={() => flow.current?.start()} className={PILL}>
                <Icons.Discord size={20} className="text-peri-300" />
                {state.step === "starting" ? t("Ouverture…", "Opening…") : t("Se connecter avec Discord", "Sign in with Discord")}
              </button>
            )}
            <p className="mt-5 max-w-sm text-sm text-night-950/60">
              {t(
                `La connexion se fait sur ${H}, dans ton navigateur. L'app ne voit jamais ton mot de passe.`,
                `You sign in on ${H}, in your browser. The app never sees your password.`,
              )}
            </p>
          </div>
        )}
        <GameShowcase items={GAMES} label={t("Jeux", "Games")} className="h-[min(74vh,700px)]" />
      </main>
    </div>
  );
}

/**
 * The heading at its fluid size, laid out in the lines `headlineLines` gives and made
 * smaller only when its widest line would not fit the column (text metrics differ
 * between web engines by a few pixels).
 */
function Headline({ text }: { text: string }) {
  const ref = useArrivalFocus<HTMLHeadingElement>();
  const lines = headlineLines(text);
  useLayoutEffect(() => {
    const h = ref.current;
    if (!h) return;
    const fit = () => {
      h.style.setProperty("--fit", "1");
      const widths = Array.from(h.children, (line) => line.getBoundingClientRect().width);
      h.style.setProperty("--fit", String(fitScale(h.clientWidth, widths)));
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(h);
    // the face arrives after the first layout (font display swap)
    const fonts = document.fonts;
    fonts?.addEventListener("loadingdone", fit);
    return () => {
      observer.disconnect();
      fonts?.removeEventListener("loadingdone", fit);
    };
  }, [ref, text]);
  return (
    <h1 ref={ref} tabIndex={-1} data-arrival="" className={HEADLINE}>
      {lines.map((line, i) => (
        <span key={i} className={lines.length > 1 ? "block w-max whitespace-nowrap" : "block"}>
          {line}
          {i < lines.length - 1 ? " " : ""}
        </span>
      ))}
    </h1>
  );
}

/**
 * One tile per character; a hyphen becomes a narrow middle dot. The tiles keep their
 * 48 × 64 px where the row fits the column and shrink together where it does not, so
 * the code never widens the column. A copy of any part of the row gives the code's
 * own characters ("ZLV7-K4QX"), not the tiles' text one per line.
 */
function CodeTiles({ code }: { code: string }) {
  const row = useRef<HTMLDivElement>(null);
  const chars = Array.from(code);
  const tiles = chars.filter((ch) => ch !== "-").length;
  const fixed = (chars.length - tiles) * 12 + Math.max(0, chars.length - 1) * 8;
  const tile = `min(48px, calc((100cqi - ${fixed}px) / ${Math.max(1, tiles)}))`;

  useEffect(() => {
    const onCopy = (e: ClipboardEvent) => {
      const el = row.current;
      const sel = window.getSelection();
      if (!el || !sel || sel.rangeCount === 0 || !e.clipboardData) return;
      const picked = Array.from(el.children, (child) => sel.containsNode(child, true));
      const text = codeCopyText(code, picked);
      if (!text) return;
      e.clipboardData.setData("text/plain", text);
      e.preventDefault();
    };
    document.addEventListener("copy", onCopy);
    return () => document.removeEventListener("copy", onCopy);
  }, [code]);

  return (
    <div className="mt-8 [container-type:inline-size]">
      <div ref={row} role="group" aria-label={"Code " + code} className="selectable flex gap-2 font-mono">
        {chars.map((ch, i) =>
          ch === "-" ? (
            <span
              key={i}
              aria-hidden="true"
              className="flex w-3 shrink-0 items-center justify-center text-[30px] font-black text-night-950/40"
            >
              ·
            </span>
          ) : (
            <span
              key={i}
              aria-hidden="true"
              data-code-tile=""
              style={{ width: tile, height: `calc(${tile} * 4 / 3)`, fontSize: `calc(${tile} / 2)` }}
              className="flex shrink-0 items-center justify-center rounded-[14px] bg-night-950 font-semibold text-white"
            >
              {ch}
            </span>
          ),
        )}
      </div>
    </div>
  );
}
