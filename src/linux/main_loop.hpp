// The GTK main loop, to which other threads hand their work.
#pragma once

#include "platform/main_thread.hpp"

namespace zelvo::gtk {

// The default GLib main context, which GTK's loop runs.
class Loop final : public platform::EventLoop {
 public:
  // Always queues the work as a source of the default context, so it runs on the
  // thread that runs the loop, even when the loop is not running at the time.
  void post(std::function<void()> work) override;
  std::unique_ptr<platform::Timer> after(std::chrono::milliseconds delay,
                                         std::function<void()> work) override;
  // Initialises GTK; the reason when no display can be opened.
  std::expected<void, std::string> start() override;
  void run() override;
  void quit() override;
  void drain() override;
};

}  // namespace zelvo::gtk
