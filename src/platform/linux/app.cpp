/*
 * Wraps GTK's start-up and main loop and hands work to that loop. init() has to succeed before
 * run(), which blocks until quit().
 */
#include "platform/linux/app.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace zelvo::platform::gtk {

void GtkMainThread::post(std::function<void()> work) {
  using Fn = std::function<void()>;
  // Ownership passes to the main context, which frees it through the destroy notify.
  auto heap = std::make_unique<Fn>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<Fn*>(data))();
        } catch (...) {
          // Nothing may unwind into GLib's dispatch.
        }
        // One run per post: removing the source also triggers the destroy notify that frees the
        // function, even after a throw.
        return G_SOURCE_REMOVE;
      },
      heap.release(), [](gpointer data) { std::unique_ptr<Fn> owned(static_cast<Fn*>(data)); });
}

bool init(std::string& error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    // The Wayland name wins when both are set: wayland-0 and :0 give "cannot open display
    // wayland-0".
    error = std::string("cannot open display") +
            (display || wayland ? std::string(" ") + (wayland ? wayland : display) : "");
    return false;
  }
  return true;
}

void run() { gtk_main(); }

void quit() {
  // gtk_main_quit() needs a running loop, so outside one this does nothing.
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace zelvo::platform::gtk
