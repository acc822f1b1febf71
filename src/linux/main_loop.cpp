#include "linux/main_loop.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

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

namespace {

// A timeout source of the default context; removed when dropped before it ran.
class SourceTimer final : public platform::Timer {
 public:
  SourceTimer(std::chrono::milliseconds delay, std::function<void()> work)
      : work_(std::move(work)) {
    id_ = g_timeout_add(static_cast<guint>(delay.count()), &SourceTimer::fire, this);
  }
  ~SourceTimer() override {
    if (id_) g_source_remove(id_);
  }
  SourceTimer(const SourceTimer&) = delete;
  SourceTimer& operator=(const SourceTimer&) = delete;

 private:
  static gboolean fire(gpointer data) {
    auto* self = static_cast<SourceTimer*>(data);
    self->id_ = 0;
    // The work may drop this timer: nothing of it is touched after the call.
    auto work = std::move(self->work_);
    try {
      work();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
  }

  guint id_ = 0;
  std::function<void()> work_;
};

}  // namespace

std::unique_ptr<platform::Timer> Loop::after(std::chrono::milliseconds delay,
                                             std::function<void()> work) {
  return std::make_unique<SourceTimer>(delay, std::move(work));
}

std::expected<void, std::string> Loop::start() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    return std::unexpected(
        std::string("cannot open display") +
        (display || wayland ? std::string(" ") + (wayland ? wayland : display) : ""));
  }
  // A stop request (Ctrl+C in a terminal, the session ending, kill) ends the run as a
  // closed window does, so the host takes its socket and lock away on the way out.
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    g_unix_signal_add(
        sig,
        [](gpointer) -> gboolean {
          if (gtk_main_level() > 0) gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr);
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
