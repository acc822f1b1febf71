import type { ReactNode } from "react";
import { useArrivalFocus } from "./arrival";

/** A tab's or a page's heading, where the focus lands when the view replaces the one it stood on. */
export function ViewTitle({ children }: { children: ReactNode }) {
  const ref = useArrivalFocus<HTMLHeadingElement>();
  return (
    <h1 ref={ref} tabIndex={-1} data-arrival="" className="text-[clamp(2.25rem,4vw,3.5rem)] font-black leading-[1]">
      {children}
    </h1>
  );
}
