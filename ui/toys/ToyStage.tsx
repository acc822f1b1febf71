import { useEffect, useRef } from "react";
import { startStage } from "./stage";

/** One canvas over the whole window that draws the toys at their anchors. */
export function ToyStage({ className = "z-30" }: { className?: string }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    return startStage(canvas);
  }, []);
  return <canvas ref={ref} aria-hidden="true" className={`pointer-events-none fixed inset-0 h-full w-full ${className}`} />;
}
