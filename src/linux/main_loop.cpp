#include "linux/main_loop.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace zelvo::gtk {

void Loop::post(std::function<void()> work) {
  using Fn = std::function<void()>;
  // Not g_main_context_invoke: from a worker that finds the context unowned (before
  // or after the loop runs) it would run the work right there, on the worker.
  auto heap = std::make_unique<Fn>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<Fn*>(data))();
        } catch (...) {
          // Nothing may unwind into GLib's dispatch.
        }
        return G_SOURCE_REMOVE;
      },
      heap.release(), [](gpointer data) { std::unique_ptr<Fn> owned(static_cast<Fn*>(data)); });
}

std::expected<void, std::string> Loop::start() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    return std::unexpected(
        std::string("cannot open display") +
        (display || wayland ? std::string(" ") + (wayland ? wayland : display) : ""));
  }
  return {};
}

void Loop::run() { gtk_main(); }

void Loop::quit() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

void Loop::drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace zelvo::gtk
