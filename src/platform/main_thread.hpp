// The main thread and its event loop, as the platform-free code sees them.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace zelvo::platform {

// Hands work to the main thread. post() is safe from any thread, and the work always
// runs later on the main thread, never inside post(). The main thread is the one that
// made this object.
class MainThread {
 public:
  MainThread() : home_(std::this_thread::get_id()) {}
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> work) = 0;

  // Whether the caller runs on the main thread.
  bool here() const { return std::this_thread::get_id() == home_; }
  // For what only the main thread may do: in debug builds a call from elsewhere ends
  // the program at once, naming `what`, instead of racing the toolkit; release builds
  // answer whether the caller may go on.
  bool check(std::string_view what) const {
    if (here()) return true;
#ifndef NDEBUG
    std::fprintf(stderr, "zelvo: %.*s called off the main thread\n", int(what.size()), what.data());
    std::abort();
#else
    (void)what;
    return false;
#endif
  }
  // post() as a function, for code that cannot name this interface.
  std::function<void(std::function<void()>)> poster() {
    return [this](std::function<void()> work) { post(std::move(work)); };
  }
  // Runs `work` now on the main thread, or posts it there from elsewhere.
  void run_or_post(std::function<void()> work) {
    if (here())
      work();
    else
      post(std::move(work));
  }

 private:
  std::thread::id home_;
};

// A call that EventLoop::after() keeps for later; dropping it cancels the call if it
// has not run yet.
class Timer {
 public:
  virtual ~Timer() = default;
};

// The main thread's event loop. post() works from construction on; the work runs once
// the loop runs (or drains).
class EventLoop : public MainThread {
 public:
  // Runs `work` once on the main thread after `delay`, unless the timer is dropped
  // first. Main thread only.
  virtual std::unique_ptr<Timer> after(std::chrono::milliseconds delay,
                                       std::function<void()> work) = 0;
  // Brings the loop up (on the desktop: opens the display); the reason when it cannot.
  virtual std::expected<void, std::string> start() = 0;
  // Runs until quit().
  virtual void run() = 0;
  virtual void quit() = 0;
  // Runs the work posted so far, without waiting for more.
  virtual void drain() = 0;
};

}  // namespace zelvo::platform
