/*
 * Funnels work from other threads and one-shot timers into the thread that built the loop, through
 * one message-only window. post() queues a function and sends kWake; proc() receives it there and
 * run_posted() empties the queue. Timers arrive at the same proc() as WM_TIMER and are looked up
 * by id in timers_. Only the queue and its wake flag are guarded by mutex_; the timers and quit_
 * belong to the loop's thread.
 */
#include "windows/loop.hpp"

#include <utility>

namespace zelvo::win32 {
namespace {

constexpr UINT kWake = WM_APP + 1;
constexpr wchar_t kClass[] = L"ZelvoMainThread";

class LoopTimer final : public platform::Timer {
 public:
  LoopTimer(Loop& loop, UINT_PTR id) : loop_(loop), id_(id) {}
  // Dropping the handle cancels the timer, so the caller must keep it until the work has run, and
  // the loop must outlive it.
  ~LoopTimer() override { loop_.cancel(id_); }
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

 private:
  Loop& loop_;
  UINT_PTR id_;
};

}  // namespace

Loop::Loop() : thread_(::GetCurrentThreadId()) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Loop::proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  ::RegisterClassExW(&wc);  // a second loop finds the class registered already
  wake_ = WindowHandle(::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         wc.hInstance, nullptr));
  if (wake_.get()) ::SetWindowLongPtrW(wake_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Loop::~Loop() {
  // Members are destroyed in reverse order, so wake_ outlives queue_ and timers_; a late message
  // must find no loop.
  if (wake_.get()) ::SetWindowLongPtrW(wake_.get(), GWLP_USERDATA, 0);
}

void Loop::post(std::function<void()> work) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    // One wake serves a whole batch: three posts before the loop gets round to them send one
    // kWake, and one run_posted() runs all three in order.
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake && wake_.get()) ::PostMessageW(wake_.get(), kWake, 0, 0);
}

std::unique_ptr<platform::Timer> Loop::after(std::chrono::milliseconds delay,
                                             std::function<void()> work) {
  const UINT_PTR id = next_timer_++;
  timers_.emplace(id, std::move(work));
  if (wake_.get()) ::SetTimer(wake_.get(), id, static_cast<UINT>(delay.count()), nullptr);
  return std::make_unique<LoopTimer>(*this, id);
}

void Loop::cancel(UINT_PTR id) {
  if (timers_.erase(id) && wake_.get()) ::KillTimer(wake_.get(), id);
}

void Loop::run_timer(UINT_PTR id) {
  auto it = timers_.find(id);
  // SetTimer repeats until killed.
  if (wake_.get()) ::KillTimer(wake_.get(), id);
  // KillTimer leaves a WM_TIMER already queued, so a cancelled id can still arrive here.
  if (it == timers_.end()) return;
  // Once: the work may drop its timer, which then finds nothing left to cancel.
  auto work = std::move(it->second);
  timers_.erase(it);
  work();
}

std::expected<void, std::string> Loop::start() {
  if (!wake_.get())
    return std::unexpected("cannot create the main thread's message window: " +
                           error_text(::GetLastError()));
  return {};
}

void Loop::run() {
  quit_ = false;
  MSG msg;
  while (!quit_) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

void Loop::quit() {
  if (::GetCurrentThreadId() == thread_) {
    quit_ = true;
    ::PostThreadMessageW(thread_, WM_NULL, 0, 0);  // wakes GetMessage
  } else {
    // Re-enters on the loop's thread, after work posted earlier, so quit_ needs no lock.
    post([this] { quit(); });
  }
}

void Loop::drain() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  // Catches work posted after the last peek; its kWake later finds an empty queue.
  run_posted();
}

void Loop::run_posted() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so the work runs unlocked and may call post() itself; such work waits for a new
    // wake.
    work.swap(queue_);
    wake_pending_ = false;
  }
  for (auto& w : work) w();
}

LRESULT CALLBACK Loop::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kWake) {
    if (auto* self = reinterpret_cast<Loop*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
      self->run_posted();
    return 0;
  }
  if (msg == WM_TIMER) {
    if (auto* self = reinterpret_cast<Loop*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
      self->run_timer(wp);
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace zelvo::win32
