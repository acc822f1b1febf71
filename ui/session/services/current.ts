/**
 * The page's service: the host's when the host is present, else the demo's, chosen once
 * when this module loads. Tests put a fake in its place with `provideService`.
 */
import { hostPresent } from "./bridge";
import { demoService } from "./demo";
import { hostService } from "./hostService";
import type { Service } from "./service";

let chosen: Service = hostPresent ? hostService : demoService;

export function service(): Service {
  return chosen;
}

/** Replaces the service until the returned function puts the previous one back. */
export function provideService(next: Service): () => void {
  const previous = chosen;
  chosen = next;
  return () => {
    chosen = previous;
  };
}
