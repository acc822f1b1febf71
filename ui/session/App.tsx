import { useEffect } from "react";
import { hostPresent, invoke } from "./bridge";

/** Placeholder root: reaches the host once and draws only the background. */
export function App() {
  useEffect(() => {
    if (hostPresent) invoke("token_get").catch(() => {});
  }, []);
  return <div className="h-screen w-screen bg-[#08080B]" />;
}
