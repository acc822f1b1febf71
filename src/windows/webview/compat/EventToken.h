// WebView2.h includes "EventToken.h"; mingw-w64 ships it lower-case.
#include <eventtoken.h>
