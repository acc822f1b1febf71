import { SERVICE_ORIGIN } from "./config";

/** The host name that texts show for the service (no scheme, no port). */
export const SERVICE_HOST: string = new URL(SERVICE_ORIGIN).hostname;

/** Where the desktop API lives on the service origin. */
export const API_BASE: string = SERVICE_ORIGIN + "/api/desktop";
