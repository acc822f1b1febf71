// The main thread and its event loop, as the platform-free code sees them.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace zelvo::platform {

// Hands work to the main thread. post() is safe from any thread, and the work always
// runs later on the main thread, never inside post().
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> work) = 0;
};

// The main thread's event loop. post() works from construction on; the work runs once
// the loop runs (or drains).
class EventLoop : public MainThread {
 public:
  // Brings the loop up (on the desktop: opens the display); the reason when it cannot.
  virtual std::expected<void, std::string> start() = 0;
  // Runs until quit().
  virtual void run() = 0;
  virtual void quit() = 0;
  // Runs the work posted so far, without waiting for more.
  virtual void drain() = 0;
};

}  // namespace zelvo::platform
