import { useEffect, useRef, useState } from "react";
import { Icons } from "./Icons";
import { useT } from "./lang";

export const COPIED_MS = 1400;

export interface CopyButtonProps {
  value: string;
  /** Colours from the caller (icon colour, hover disc). */
  className?: string;
}

export function CopyButton({ value, className = "" }: CopyButtonProps) {
  const { t } = useT();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    };
  }, []);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(value);
    } catch {
      return; // a failed write leaves the button as it was
    }
    if (!alive.current) return;
    setCopied(true);
    // The tick lasts from the first successful copy; later presses do not extend it.
    if (timer.current === null) {
      timer.current = setTimeout(() => {
        timer.current = null;
        setCopied(false);
      }, COPIED_MS);
    }
  };

  const Icon = copied ? Icons.Check : Icons.Copy;
  return (
    <button
      type="button"
      aria-label={copied ? t("Copié", "Copied") : t("Copier l'adresse", "Copy address")}
      onClick={() => void copy()}
      className={`flex size-9 shrink-0 items-center justify-center rounded-full transition-colors ${className}`}
    >
      <Icon size={16} />
    </button>
  );
}
