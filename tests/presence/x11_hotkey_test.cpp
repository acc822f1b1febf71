// The F3 grab against a real X server (Xvfb started by the test), with key events
// injected through the XTEST extension by xdotool.
// gtest first: Xlib defines None, Bool and friends as macros.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "linux/x11_hotkey.hpp"

namespace zelvo::x11 {
namespace {

using namespace std::chrono_literals;
using presence::f3_shortcut;
using presence::KeyState;
using presence::Shortcut;

// One private Xvfb for the whole program; GDK opens its display once.
class XServer : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

template <class F>
bool spin_until(F done, std::chrono::milliseconds bound = 10s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done() && std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// Lets whatever is already on its way arrive.
void drain() {
  XSync(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), False);
  spin_until([] { return false; }, 200ms);
}

struct Events {
  std::vector<KeyState> seen;
  presence::HotkeyHandler handler() {
    return [this](const Shortcut& s, KeyState state) {
      EXPECT_EQ(s, f3_shortcut);
      seen.push_back(state);
    };
  }
  std::size_t count(KeyState k) const { return std::count(seen.begin(), seen.end(), k); }
};

// Another X client, on its own connection.
struct OtherClient {
  Display* dpy = XOpenDisplay(nullptr);
  ~OtherClient() {
    if (dpy) XCloseDisplay(dpy);
  }
  // True when the grab went through.
  bool grab_f3(unsigned modifiers) {
    errors = 0;
    auto old = XSetErrorHandler(&OtherClient::count_error);
    XGrabKey(dpy, XKeysymToKeycode(dpy, XK_F3), modifiers, DefaultRootWindow(dpy), False,
             GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    XSetErrorHandler(old);
    return errors == 0;
  }
  void ungrab_f3(unsigned modifiers) {
    XUngrabKey(dpy, XKeysymToKeycode(dpy, XK_F3), modifiers, DefaultRootWindow(dpy));
    XSync(dpy, False);
  }
  static inline int errors = 0;
  static int count_error(Display*, XErrorEvent*) { return ++errors, 0; }
};

TEST(X11Shortcuts, F3GivesOnePressAndOneReleaseInEveryLockState) {
  Events events;
  Shortcuts shortcuts(events.handler());
  ASSERT_TRUE(shortcuts.register_shortcut(f3_shortcut).has_value());
  EXPECT_TRUE(shortcuts.is_registered(f3_shortcut));
  EXPECT_FALSE(shortcuts.is_registered(Shortcut{presence::Key::F3, presence::shift}));

  // Plain, Caps Lock on, Caps and Num Lock on, Num Lock only.
  for (const char* lock : {"", "Caps_Lock", "Num_Lock", "Caps_Lock"}) {
    if (*lock) xdotool(std::string("key ") + lock);
    events.seen.clear();
    xdotool("key F3");
    EXPECT_TRUE(spin_until([&] { return events.seen.size() >= 2; })) << "after " << lock;
    drain();
    EXPECT_EQ(events.seen, (std::vector{KeyState::pressed, KeyState::released}))
        << "after " << lock;
  }
  xdotool("key Num_Lock");

  // Another chord on the same key is not ours.
  events.seen.clear();
  xdotool("key shift+F3");
  drain();
  EXPECT_TRUE(events.seen.empty());
}

TEST(X11Shortcuts, AHeldKeyGivesOnePress) {
  ASSERT_EQ(std::system("xset r on && xset r rate 150 40"), 0);
  Events events;
  Shortcuts shortcuts(events.handler());
  ASSERT_TRUE(shortcuts.register_shortcut(f3_shortcut).has_value());

  // Raw presses of F3 as the server sends them, counted before our filter sees them.
  static int raw_presses = 0;
  raw_presses = 0;
  const int f3 = XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), XK_F3);
  auto count_raw = [](GdkXEvent* xev, GdkEvent*, gpointer code) {
    auto* e = static_cast<XEvent*>(xev);
    if (e->type == KeyPress && static_cast<int>(e->xkey.keycode) == GPOINTER_TO_INT(code))
      ++raw_presses;
    return GDK_FILTER_CONTINUE;
  };
  gdk_window_add_filter(nullptr, count_raw, GINT_TO_POINTER(f3));

  xdotool("keydown F3 sleep 0.8 keyup F3");
  EXPECT_TRUE(spin_until([&] { return events.count(KeyState::released) >= 1; }));
  drain();
  gdk_window_remove_filter(nullptr, count_raw, GINT_TO_POINTER(f3));
  EXPECT_GT(raw_presses, 1) << "the server sent no automatic repeats; the case is not exercised";
  EXPECT_EQ(events.seen, (std::vector{KeyState::pressed, KeyState::released}));
}

TEST(X11Shortcuts, RegistrationFailsAtOnceWhenAnotherClientHoldsTheKey) {
  OtherClient other;
  ASSERT_TRUE(other.grab_f3(0));
  {
    Events events;
    Shortcuts shortcuts(events.handler());
    auto r = shortcuts.register_shortcut(f3_shortcut);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the key is already grabbed by another X client");
    EXPECT_FALSE(shortcuts.is_registered(f3_shortcut));
  }
  other.ungrab_f3(0);

  // The other client holds only the Caps Lock state: ours is refused as a whole,
  // and the lock states it did get are given back.
  ASSERT_TRUE(other.grab_f3(LockMask));
  Events events;
  Shortcuts shortcuts(events.handler());
  EXPECT_FALSE(shortcuts.register_shortcut(f3_shortcut).has_value());
  EXPECT_FALSE(shortcuts.is_registered(f3_shortcut));
  OtherClient third;
  EXPECT_TRUE(third.grab_f3(0)) << "a refused registration left a grab behind";
  third.ungrab_f3(0);
  other.ungrab_f3(LockMask);
}

TEST(X11Shortcuts, ReleasesItsGrabsAndRefusesARepeatRegistration) {
  {
    Events events;
    Shortcuts shortcuts(events.handler());
    ASSERT_TRUE(shortcuts.register_shortcut(f3_shortcut).has_value());
    auto again = shortcuts.register_shortcut(f3_shortcut);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "the shortcut is already registered");
    EXPECT_TRUE(shortcuts.is_registered(f3_shortcut));
    OtherClient other;
    EXPECT_FALSE(other.grab_f3(0));
  }
  OtherClient other;
  EXPECT_TRUE(other.grab_f3(0)) << "the grab outlived its owner";
  EXPECT_TRUE(other.grab_f3(LockMask)) << "the grab outlived its owner";
}

}  // namespace
}  // namespace zelvo::x11

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new zelvo::x11::XServer);
  return RUN_ALL_TESTS();
}
