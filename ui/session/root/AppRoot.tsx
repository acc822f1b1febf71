import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { ToyStage } from "../../toys/ToyStage";
import { AccountView } from "../../views/AccountView";
import { Avatar, initialOf } from "../../views/Avatar";
import { BrandMark } from "../../views/BrandMark";
import { Icons } from "../../views/Icons";
import { LanguageSwitch } from "../../views/LanguageSwitch";
import { OffersView } from "../../views/OffersView";
import { Pause } from "../../views/Pause";
import { ServersView } from "../../views/ServersView";
import { TitleBar } from "../../views/TitleBar";
import { useT } from "../../views/lang";
import { fetchMe, readToken, signOutAtService, storeToken, toggleWindow, type UserRecord } from "../services/api";
import { useLatest } from "../../views/latest";
import {
  beginRestore,
  type EarlyRestore,
  handOffSession,
  initialTab,
  installToggleKey,
  RESTORE_TIMEOUT_MS,
  type TabKey,
} from "./root";
import type { HandOffResult } from "../signin/signin";
import { SignInScreen } from "../signin/SignInScreen";
import { updateNotice } from "../update/notice";
import { followVisibility, holdWhileInstalling } from "./rest";
import { pageRest, useAddress, useRestHold } from "./useRest";
import { UpdateBanner } from "../update/UpdateBanner";

const NAV: readonly { key: TabKey; fr: string; en: string; icon: (p: { size?: number; className?: string }) => ReactNode }[] = [
  { key: "servers", fr: "Mes serveurs", en: "My servers", icon: Icons.Server },
  { key: "offers", fr: "Offres", en: "Plans", icon: Icons.Gamepad },
  { key: "account", fr: "Compte", en: "Account", icon: Icons.User },
];

/**
 * The stored session's restore, begun as the page starts: the service's answer is awaited
 * for what a person waits at start-up, not the relay's minute.
 */
export function restoreAtStart(): EarlyRestore {
  const fetchMeAtStart = (t: string) => fetchMe(t, { timeoutMs: RESTORE_TIMEOUT_MS });
  return beginRestore({ readToken, fetchMe: fetchMeAtStart, signOutAtService });
}

export interface AppRootProps {
  /** The restore the page began before mounting; without it the root begins its own. */
  restore?: EarlyRestore;
}

export function AppRoot({ restore }: AppRootProps) {
  // A restore that has already settled gives the first render its screen at once;
  // what the page began with stays fixed for the root's life.
  const [begun] = useState(() => ({ restore, early: restore?.settled() }));
  const early = begun.early;
  const [loading, setLoading] = useState(!early);
  const [token, setToken] = useState<string | null>(early?.session?.token ?? null);
  const [user, setUser] = useState<UserRecord | null>(early?.session?.user ?? null);
  const [tab, setTab] = useState(() => initialTab(window.location.search));
  const tokenRef = useLatest(token);
  const alive = useRef(false);
  const restoring = useRef(false);
  // false while the session lives in memory only (the vault refused the token)
  const stored = useRef(true);
  // The same, for the rest flag: a reload would lose a session held in memory only.
  const [memoryOnly, setMemoryOnly] = useState(false);
  const signedIn = !loading && token !== null && user !== null;
  useRestHold("start", loading);
  useRestHold("session", signedIn && memoryOnly);
  // A reload comes back to the tab shown; the sign-in screen has none.
  useAddress({ tab: signedIn ? tab : null });

  useEffect(() => {
    alive.current = true;
    // The restore runs once per page, even when the effect is set up twice.
    if (!restoring.current && !begun.early) {
      restoring.current = true;
      void (begun.restore ?? restoreAtStart()).result.then((session) => {
        if (!alive.current) return;
        if (session) {
          setUser(session.user);
          setToken(session.token);
        }
        setLoading(false);
      });
    }
    const removeKey = installToggleKey(window, () => void toggleWindow().catch(() => {}));
    const stopUpdates = updateNotice.startSchedule();
    const stopHolding = holdWhileInstalling(updateNotice.store, pageRest);
    const stopFollowing = followVisibility(document, pageRest);
    return () => {
      alive.current = false;
      removeKey();
      stopUpdates();
      stopHolding();
      stopFollowing();
    };
  }, [begun]);

  const handOff = useCallback(async (next: string): Promise<HandOffResult> => {
    const { session, stored: kept } = await handOffSession({ storeToken, fetchMe }, next);
    const enter = () => {
      if (!alive.current) return;
      stored.current = kept;
      setMemoryOnly(!kept);
      setUser(session.user);
      setToken(session.token);
    };
    if (!kept) return { enter }; // the screen says so first
    enter();
    return {};
  }, []);

  const signOut = useCallback(async () => {
    const held = tokenRef.current;
    try {
      if (held) await signOutAtService(held);
    } catch {
      // The token is still stored: stay signed in. A session held in memory only has
      // nothing stored to delete, so it ends whatever the vault says.
      if (stored.current) return;
    }
    stored.current = true;
    if (!alive.current) return;
    setMemoryOnly(false);
    setToken(null);
    setUser(null);
    setTab("servers");
  }, [tokenRef]);

  const onSignOut = useCallback(() => void signOut(), [signOut]);
  const onShop = useCallback(() => setTab("offers"), []);

  if (loading) {
    return (
      <div className="flex h-full w-full flex-col bg-night-950">
        <TitleBar />
        <LoadingMark />
      </div>
    );
  }

  if (!token || !user) {
    // Keyed per screen: each screen gets a stage of its own, and leaving one frees
    // its WebGL context instead of handing the old stage to the next screen.
    return (
      <div key="signin" className="h-full w-full">
        <ToyStage className="z-30" />
        <SignInScreen onSignedIn={handOff} />
        {/* the horizontal update banner's strip, just under the title bar */}
        <div className="fixed inset-x-0 top-12 z-40">
          <UpdateBanner orientation="horizontal" />
        </div>
      </div>
    );
  }

  let view: ReactNode = null;
  if (tab === "servers") view = <ServersView token={token} onSignOut={onSignOut} onShop={onShop} />;
  else if (tab === "offers") view = <OffersView />;
  else if (tab === "account") view = <AccountView me={user} token={token} onSignOut={onSignOut} />;

  return (
    <div key="dashboard" className="flex h-full w-full flex-col bg-night-950">
      <ToyStage className="z-30" />
      <TitleBar />
      <div className="flex min-h-0 flex-1 gap-2 px-2 pb-2">
        <Navigation tab={tab} user={user} onTab={setTab} />
        {/* Keyed by tab: a new tab starts afresh, scroll position included. */}
        <main key={tab} className="scroll min-w-0 flex-1 rounded-[28px] bg-night-850">
          {view}
        </main>
      </div>
    </div>
  );
}

function Navigation({ tab, user, onTab }: { tab: string; user: UserRecord; onTab: (tab: TabKey) => void }) {
  const { t } = useT();
  return (
    <nav aria-label="Navigation" className="flex w-60 shrink-0 flex-col gap-1.5 rounded-[28px] bg-night-850 p-4">
      {NAV.map(({ key, fr, en, icon: Icon }) => {
        const current = key === tab;
        return (
          <button
            key={key}
            type="button"
            aria-current={current ? "page" : undefined}
            onClick={() => onTab(key)}
            className={`flex w-full items-center gap-3 rounded-full px-4 py-3 text-left text-sm font-semibold transition-colors ${
              current ? "bg-peri-500 text-white" : "text-mist-300 hover:bg-night-800 hover:text-mist-100"
            }`}
          >
            <Icon size={20} className={current ? "text-white" : "text-peri-400"} />
            {t(fr, en)}
          </button>
        );
      })}
      <div className="flex-1" />
      <UpdateBanner orientation="vertical" />
      <LanguageSwitch tone="light" className="mt-1.5 ml-1 self-start" />
      <button
        type="button"
        onClick={() => onTab("account")}
        className="mt-1.5 flex w-full items-center gap-3 rounded-[20px] p-2 text-left transition-colors hover:bg-night-800"
      >
        {user.image ? (
          <Avatar name={user.name} image={user.image} size={36} />
        ) : (
          <span
            aria-hidden="true"
            className="flex size-9 shrink-0 items-center justify-center rounded-full bg-peri-500 text-sm font-semibold text-white"
          >
            {initialOf(user.name)}
          </span>
        )}
        <span className="min-w-0">
          <span className="block truncate text-sm font-semibold text-mist-100">
            {user.name}
            <Pause />
          </span>
          <span className="flex items-center gap-1.5 text-xs text-mist-500">
            <span className="size-1.5 shrink-0 rounded-full bg-ok" />
            {t("Connecté", "Signed in")}
          </span>
        </span>
      </button>
    </nav>
  );
}

/**
 * The brand and a spinner while the session is restored; the index page draws the same
 * from its first frame, before any script has run.
 */
function LoadingMark() {
  const { t } = useT();
  return (
    <div role="status" aria-label={t("Chargement…", "Loading…")} className="boot-mark">
      <BrandMark size={28} />
      <span className="boot-spinner" aria-hidden="true" />
    </div>
  );
}
