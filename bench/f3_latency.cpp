// F3 as the user presses it: a key press injected through XTest, timed until the X
// server reports the window unmapped (hidden) or mapped again (shown). Prints the
// median, p95 and largest time of each, in milliseconds, as one JSON line.
// Usage: f3_latency <window name> <presses>. Figures only; bench/f3.mjs runs it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

Window find_named(Display* dpy, Window w, const char* name) {
  char* got = nullptr;
  if (XFetchName(dpy, w, &got) && got) {
    const bool match = std::strcmp(got, name) == 0;
    XFree(got);
    if (match) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &kids, &n)) return None;
  Window found = None;
  for (unsigned i = 0; i < n && found == None; ++i) found = find_named(dpy, kids[i], name);
  if (kids) XFree(kids);
  return found;
}

bool focused(Display* dpy, Window target) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  while (focus != None && focus != PointerRoot) {
    if (focus == target) return true;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, focus, &root, &parent, &kids, &n)) return false;
    if (kids) XFree(kids);
    if (focus == root) return false;
    focus = parent;
  }
  return false;
}

// Waits for an event of `type` on `w`, at most `limit_ms`; false on time-out.
bool wait_for(Display* dpy, Window w, int type, double limit_ms, Clock::time_point t0) {
  for (;;) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == type && e.xany.window == w) return true;
    }
    const double left = limit_ms - ms_since(t0);
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left) + 1);
  }
}

void press_f3(Display* dpy, KeyCode key) {
  XTestFakeKeyEvent(dpy, key, True, CurrentTime);
  XTestFakeKeyEvent(dpy, key, False, CurrentTime);
  XFlush(dpy);
}

std::string summary(std::vector<double> xs) {
  if (xs.empty()) return "null";
  std::sort(xs.begin(), xs.end());
  const auto at = [&](double p) {
    return xs[std::min(xs.size() - 1, static_cast<std::size_t>(p * static_cast<double>(xs.size())))];
  };
  char buf[128];
  std::snprintf(buf, sizeof buf, "{\"p50\":%.2f,\"p95\":%.2f,\"max\":%.2f,\"n\":%zu}", at(0.5),
                at(0.95), xs.back(), xs.size());
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "Zelvo";
  const int presses = argc > 2 ? std::atoi(argv[2]) : 20;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "f3_latency: no display\n");
    return 2;
  }
  const Window w = find_named(dpy, DefaultRootWindow(dpy), name);
  if (w == None) {
    std::fprintf(stderr, "f3_latency: no window named %s\n", name);
    return 2;
  }
  XSelectInput(dpy, w, StructureNotifyMask);
  const KeyCode f3 = XKeysymToKeycode(dpy, XK_F3);
  std::vector<double> hide, show;
  int missed = 0;
  for (int i = 0; i < presses; ++i) {
    // The host hides only the window that has the focus.
    const auto since = Clock::now();
    while (!focused(dpy, w) && ms_since(since) < 3000)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Past the host's toggle guard.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = Clock::now();
    press_f3(dpy, f3);
    if (wait_for(dpy, w, UnmapNotify, 2000, t0))
      hide.push_back(ms_since(t0));
    else
      ++missed;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t0 = Clock::now();
    press_f3(dpy, f3);
    if (wait_for(dpy, w, MapNotify, 2000, t0))
      show.push_back(ms_since(t0));
    else
      ++missed;
  }
  std::printf("{\"hide\":%s,\"show\":%s,\"missed\":%d}\n", summary(hide).c_str(),
              summary(show).c_str(), missed);
  XCloseDisplay(dpy);
  return 0;
}
