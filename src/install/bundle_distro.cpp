// Linked into a distribution's own build only (cmake --install; see bundle_type.cpp):
// its package manager installs and updates it, so in-app updates are off.
extern "C" const char zelvo_bundle_type[] = "distro";
