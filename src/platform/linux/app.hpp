// The GTK main loop and the way other threads hand work to it.
#pragma once

#include <string>

#include "platform/platform.hpp"

namespace zelvo::platform::gtk {

// Posts work to the default main context, which GTK's loop runs.
class GtkMainThread final : public MainThread {
 public:
  void post(std::function<void()> work) override;
};

// Initialises GTK; false (with a reason) when no display can be opened.
bool init(std::string& error);
// Runs the loop until quit() is called.
void run();
void quit();

}  // namespace zelvo::platform::gtk
