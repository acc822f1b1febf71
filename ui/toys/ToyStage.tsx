import { useEffect, useRef, useState } from "react";
import { useDrawingHold } from "../session/root/useRest";
import { startStage } from "./stage";

/** One canvas over the whole window that draws the toys at their anchors. */
export function ToyStage({ className = "z-30" }: { className?: string }) {
  const ref = useRef<HTMLCanvasElement>(null);
  // A page woken from rest shows its live view once the toys stand where its picture has them.
  const [popping, setPopping] = useState(true);
  useDrawingHold("toys", popping);
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    return startStage(canvas, undefined, { popping: setPopping });
  }, []);
  return <canvas ref={ref} aria-hidden="true" className={`pointer-events-none fixed inset-0 h-full w-full ${className}`} />;
}
