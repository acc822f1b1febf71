#include "linux/x11_hotkey.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <string>
#include <vector>

namespace zelvo::x11 {

namespace {

constexpr unsigned all_modifiers =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

KeySym keysym_of(presence::Key key) {
  switch (key) {
    case presence::Key::F3:
      return XK_F3;
  }
  return NoSymbol;
}

unsigned x_modifiers(std::uint32_t mods) {
  unsigned out = 0;
  if (mods & presence::shift) out |= ShiftMask;
  if (mods & presence::control) out |= ControlMask;
  if (mods & presence::alt) out |= Mod1Mask;
  if (mods & presence::super) out |= Mod4Mask;
  return out;
}

// The modifier bit that a lock key (Num Lock, Scroll Lock) sets, 0 when unmapped.
unsigned modifier_of(Display* dpy, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(dpy, sym);
  if (!code) return 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return 0;
  unsigned mask = 0;
  for (int mod = 0; mod < 8 && !mask; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == code) {
        mask = 1u << mod;
        break;
      }
  XFreeModifiermap(map);
  return mask;
}

// Every combination of the lock bits, the empty one included: a grab matches the
// modifier state exactly, so F3 needs one grab per lock state.
std::vector<unsigned> lock_combinations(unsigned locks) {
  std::vector<unsigned> out{0};
  for (unsigned bit = 1; bit && bit <= locks; bit <<= 1) {
    if (!(locks & bit)) continue;
    const auto n = out.size();
    for (std::size_t i = 0; i < n; ++i) out.push_back(out[i] | bit);
  }
  return out;
}

struct Grab {
  presence::Shortcut shortcut;
  KeyCode keycode = 0;
  unsigned modifiers = 0;
  bool down = false;  // pressed and not yet released: further presses are repeats
};

}  // namespace

struct Shortcuts::Impl {
  presence::HotkeyHandler handler;
  GdkDisplay* display = nullptr;
  GdkWindow* root = nullptr;  // set once the filter is installed
  unsigned locks = 0;
  bool detectable_repeat = false;
  std::vector<Grab> grabs;

  Display* xdisplay() const { return GDK_DISPLAY_XDISPLAY(display); }

  void ungrab(const Grab& g) {
    gdk_x11_display_error_trap_push(display);
    const ::Window root_xid = DefaultRootWindow(xdisplay());
    for (unsigned combo : lock_combinations(locks))
      XUngrabKey(xdisplay(), g.keycode, g.modifiers | combo, root_xid);
    // Requests are buffered; others may try the key right after this returns.
    XSync(xdisplay(), False);
    gdk_x11_display_error_trap_pop_ignored(display);
  }

  // Without detectable auto-repeat the server sends a release and a press with the
  // same time stamp for each repeat; such a release is not the end of the press.
  bool is_repeat_release(const XKeyEvent& release) {
    Display* dpy = xdisplay();
    if (!XEventsQueued(dpy, QueuedAfterReading)) return false;
    XEvent next;
    XPeekEvent(dpy, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode &&
           next.xkey.time == release.time;
  }

  GdkFilterReturn on_event(XEvent* e) {
    if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = e->xkey;
    const unsigned mods = key.state & all_modifiers & ~locks;
    for (auto& g : grabs) {
      if (g.keycode != key.keycode || g.modifiers != mods) continue;
      if (e->type == KeyPress) {
        if (g.down) return GDK_FILTER_REMOVE;
        g.down = true;
        deliver(g.shortcut, presence::KeyState::pressed);
      } else {
        if (!detectable_repeat && is_repeat_release(key)) return GDK_FILTER_REMOVE;
        g.down = false;
        deliver(g.shortcut, presence::KeyState::released);
      }
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  void deliver(const presence::Shortcut& s, presence::KeyState state) {
    if (!handler) return;
    try {
      handler(s, state);
    } catch (...) {
      // Nothing may unwind through GDK's C frames.
    }
  }

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    return static_cast<Impl*>(self)->on_event(static_cast<XEvent*>(xevent));
  }
};

Shortcuts::Shortcuts(presence::HotkeyHandler handler, GdkDisplay* display)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->display = display ? display : gdk_display_get_default();
}

Shortcuts::~Shortcuts() {
  if (impl_->root) {
    for (const auto& g : impl_->grabs) impl_->ungrab(g);
    gdk_window_remove_filter(impl_->root, &Impl::filter, impl_.get());
  }
}

std::expected<void, std::string> Shortcuts::register_shortcut(const presence::Shortcut& s) {
  Impl& d = *impl_;
  if (!d.display) return std::unexpected("no display");
  if (!GDK_IS_X11_DISPLAY(d.display))
    return std::unexpected("the desktop session is not X11 and offers no system-wide key grabs");
  if (is_registered(s)) return std::unexpected("the shortcut is already registered");

  Display* dpy = d.xdisplay();
  const KeySym sym = keysym_of(s.key);
  const KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  if (!keycode) return std::unexpected("the keyboard map has no key for the shortcut");

  if (!d.root) {
    d.locks = LockMask | modifier_of(dpy, XK_Num_Lock) | modifier_of(dpy, XK_Scroll_Lock);
    Bool supported = False;
    d.detectable_repeat = XkbSetDetectableAutoRepeat(dpy, True, &supported) && supported;
    d.root = gdk_screen_get_root_window(gdk_display_get_default_screen(d.display));
    gdk_window_add_filter(d.root, &Impl::filter, impl_.get());
  }

  Grab grab{s, keycode, x_modifiers(s.modifiers) & ~d.locks, false};
  const ::Window root_xid = DefaultRootWindow(dpy);
  // The trap's pop waits for the server's answer, so a refusal shows up here and
  // not as an asynchronous error later.
  gdk_x11_display_error_trap_push(d.display);
  for (unsigned combo : lock_combinations(d.locks))
    XGrabKey(dpy, keycode, grab.modifiers | combo, root_xid, False, GrabModeAsync, GrabModeAsync);
  const int error = gdk_x11_display_error_trap_pop(d.display);
  if (error) {
    d.ungrab(grab);  // drop the combinations that did succeed
    if (error == BadAccess)
      return std::unexpected("the key is already grabbed by another X client");
    return std::unexpected("the X server refused the key grab (X error " + std::to_string(error) +
                           ")");
  }
  d.grabs.push_back(grab);
  return {};
}

bool Shortcuts::is_registered(const presence::Shortcut& s) const {
  for (const auto& g : impl_->grabs)
    if (g.shortcut == s) return true;
  return false;
}

}  // namespace zelvo::x11
