/** Replaced at build time with the service origin of this build. */
declare const __ZELVO_SERVICE_ORIGIN__: string;
