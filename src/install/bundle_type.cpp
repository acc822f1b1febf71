// The package kind of a plain build. The Debian package's executable links
// bundle_deb.cpp, whose definition takes this object's place; nothing else differs.
extern "C" const char zelvo_bundle_type[] = "local";
