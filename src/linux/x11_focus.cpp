/*
 * Answers whether X input focus lies within a given toplevel by asking the server for the focused
 * window and climbing its parents until the toplevel or the root is met.
 */
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include "linux/window_impl.hpp"

namespace zelvo::gtk {

std::optional<bool> has_input_focus(GdkWindow* window) {
  if (!window) return false;
  GdkDisplay* display = gdk_window_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  const ::Window target = gdk_x11_window_get_xid(gdk_window_get_toplevel(window));
  // The focused window may vanish between the two queries; the trap keeps that X error from ending
  // the program, and the failed XQueryTree ends the walk with false.
  gdk_x11_display_error_trap_push(display);
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  bool inside = false;
  // GTK focuses a child of its toplevel, so walk up to the root.
  while (focus != None && focus != PointerRoot) {
    if (focus == target) {
      inside = true;
      break;
    }
    ::Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, focus, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (focus == root) break;
    focus = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return inside;
}

}  // namespace zelvo::gtk
