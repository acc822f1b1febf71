// The version of this build, kept apart from the rest of the manifest: an executable
// that defines zelvo_version itself (the test builds' copy made for update tests) takes
// this object's place at link time, and everything else stays the same.
extern "C" const char zelvo_version[] = ZELVO_VERSION;
