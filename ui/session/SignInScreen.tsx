import { useEffect, useRef, useState } from "react";
import { GameShowcase } from "../toys/GameShowcase";
import { GAMES } from "../views/games";
import { Icons } from "../views/Icons";
import { LanguageSwitch } from "../views/LanguageSwitch";
import { TitleBar } from "../views/TitleBar";
import { useT, type Lang } from "../views/lang";
import { openExternal, pollDeviceToken, startDeviceLogin } from "./api";
import { useLatest } from "./latest";
import { SERVICE_HOST } from "./origin";
import { createSignIn, type SignIn, type SignInError, type SignInState } from "./signin";

export interface SignInScreenProps {
  /** Takes the new token; completes once the dashboard can show. */
  onSignedIn: (token: string) => Promise<void>;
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

export function SignInScreen({ onSignedIn }: SignInScreenProps) {
  const { lang, t } = useT();
  const [state, setState] = useState<SignInState>({ step: "idle" });
  const flow = useRef<SignIn | null>(null);
  const langRef = useLatest<Lang>(lang);
  const handOff = useLatest(onSignedIn);

  useEffect(() => {
    const s = createSignIn({
      startDeviceLogin,
      pollDeviceToken,
      openExternal,
      handOff: (token) => handOff.current(token),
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
      <div className="grid min-h-0 flex-1 grid-cols-[1fr_1.05fr] items-center gap-10 px-12 pb-8">
        {state.step === "waiting" ? (
          <div key="waiting" className="rise max-w-lg">
            <h1 className="text-[clamp(3rem,6.4vw,6rem)] leading-[0.92] font-black">
              {t("Valide dans ton navigateur.", "Approve in your browser.")}
            </h1>
            <p className="mt-6 max-w-md text-lg text-night-950/75">
              {t(
                `Une page ${H} vient de s'ouvrir. Vérifie qu'elle affiche ce code, connecte-toi avec Discord et autorise l'app.`,
                `A ${H} page just opened. Check that it shows this code, sign in with Discord and allow the app.`,
              )}
            </p>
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
            <h1 className="text-[clamp(3rem,6.4vw,6rem)] leading-[0.92] font-black">
              {t("Tes serveurs, sur ton PC.", "Your servers, on your PC.")}
            </h1>
            <p className="mt-6 max-w-md text-lg text-night-950/75">
              {t(
                "Connecte ton compte Zelvo pour retrouver tes serveurs de jeu, leur état et leurs adresses.",
                "Connect your Zelvo account to see your game servers, their status and their addresses.",
              )}
            </p>
            {state.step === "idle" && state.error && (
              <p role="alert" className="mt-5 text-[15px] font-semibold">
                {errorText(state.error)}
              </p>
            )}
            <button
              type="button"
              disabled={state.step === "starting"}
              onClick={() => flow.current?.start()}
              className="mt-9 inline-flex items-center gap-3 rounded-full bg-night-950 px-7 py-4 text-[15px] font-semibold text-white transition-colors hover:bg-night-800 disabled:opacity-70"
            >
              <Icons.Discord size={20} className="text-peri-300" />
              {state.step === "starting" ? t("Ouverture…", "Opening…") : t("Se connecter avec Discord", "Sign in with Discord")}
            </button>
            <p className="mt-5 max-w-sm text-sm text-night-950/60">
              {t(
                `La connexion se fait sur ${H}, dans ton navigateur. L'app ne voit jamais ton mot de passe.`,
                `You sign in on ${H}, in your browser. The app never sees your password.`,
              )}
            </p>
          </div>
        )}
        <GameShowcase items={GAMES} className="h-[min(74vh,700px)]" />
      </div>
    </div>
  );
}

/** One tile per character; a hyphen becomes a narrow middle dot. */
function CodeTiles({ code }: { code: string }) {
  return (
    <div role="group" aria-label={"Code " + code} className="selectable mt-8 flex gap-2 font-mono">
      {Array.from(code).map((ch, i) =>
        ch === "-" ? (
          <span
            key={i}
            aria-hidden="true"
            className="flex w-3 items-center justify-center text-[30px] font-black text-night-950/40"
          >
            ·
          </span>
        ) : (
          <span
            key={i}
            aria-hidden="true"
            data-code-tile=""
            className="flex h-16 w-12 items-center justify-center rounded-[14px] bg-night-950 text-2xl font-semibold text-white"
          >
            {ch}
          </span>
        ),
      )}
    </div>
  );
}
