/** The service origin of this build (one build-time setting shared with the host). */
export const SERVICE_ORIGIN: string = __ZELVO_SERVICE_ORIGIN__;
