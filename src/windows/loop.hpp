// The Win32 message loop of the main thread. Work posted from any thread goes into a
// queue and wakes the loop through a message-only window, which runs it on the main
// thread.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/main_thread.hpp"
#include "windows/wide.hpp"

namespace zelvo::win32 {

class Loop final : public platform::EventLoop {
 public:
  // On the main thread: the message-only window belongs to the thread that makes it.
  Loop();
  ~Loop() override;

  void post(std::function<void()> work) override;
  // A WM_TIMER of the message-only window.
  std::unique_ptr<platform::Timer> after(std::chrono::milliseconds delay,
                                         std::function<void()> work) override;
  // Drops a timer of after() that has not fired yet.
  void cancel(UINT_PTR id);
  std::expected<void, std::string> start() override;
  void run() override;
  void quit() override;
  void drain() override;

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void run_posted();
  void run_timer(UINT_PTR id);

  WindowHandle wake_;
  DWORD thread_ = 0;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool wake_pending_ = false;
  bool quit_ = false;
  std::map<UINT_PTR, std::function<void()>> timers_;  // main thread only
  UINT_PTR next_timer_ = 1;
};

}  // namespace zelvo::win32
