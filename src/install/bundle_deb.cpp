// Linked into the Debian package's executable only (see bundle_type.cpp).
extern "C" const char zelvo_bundle_type[] = "deb";
