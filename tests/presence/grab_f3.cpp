// Another X client that holds F3 system-wide until its standard input closes.
// Prints "held" once the server has accepted the grab.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>

namespace {
int errors = 0;
int count_error(Display*, XErrorEvent*) { return ++errors, 0; }
}  // namespace

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "grab_f3: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(&count_error);
  const KeyCode f3 = XKeysymToKeycode(dpy, XK_F3);
  // Plain F3 is enough to refuse everybody else's plain F3.
  XGrabKey(dpy, f3, 0, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  if (errors) {
    std::fprintf(stderr, "grab_f3: the grab was refused\n");
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  XCloseDisplay(dpy);
  return 0;
}
