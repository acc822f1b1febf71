// An event loop double: posted work queues up and runs on the thread that runs or
// pumps the loop. `during` runs once the loop runs, standing for what happens while
// the window is up.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_thread.hpp"

namespace zelvo::test {

class FakeLoop final : public platform::EventLoop {
 public:
  std::optional<std::string> refuse_start;  // start() fails with this text
  std::function<void()> during;
  bool started = false;
  std::thread::id ran_on;

  void post(std::function<void()> work) override {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_all();
  }
  std::expected<void, std::string> start() override {
    if (refuse_start) return std::unexpected(*refuse_start);
    started = true;
    return {};
  }
  void run() override {
    ran_on = std::this_thread::get_id();
    if (during) post(during);
    pump_until([this] { return quit_; });
  }
  void quit() override { quit_ = true; }

  // Timers wait on a clock of their own, moved on by advance(); due ones run in order.
  std::unique_ptr<platform::Timer> after(std::chrono::milliseconds delay,
                                         std::function<void()> work) override {
    auto t = std::make_unique<FakeTimer>(*this);
    timers_.push_back({now_ + delay, std::move(work), t.get()});
    return t;
  }
  void advance(std::chrono::milliseconds by) {
    const auto until = now_ + by;
    for (;;) {
      auto due = std::min_element(timers_.begin(), timers_.end(),
                                  [](const auto& a, const auto& b) { return a.at < b.at; });
      if (due == timers_.end() || due->at > until) break;
      now_ = due->at;
      auto work = std::move(due->work);
      due->owner->fired = true;
      timers_.erase(due);
      work();
    }
    now_ = until;
  }
  std::size_t pending_timers() const { return timers_.size(); }
  void drain() override {
    while (auto work = next(false)) (*work)();
  }

  // Runs posted work until `done` holds. The deadline only keeps a broken build from
  // hanging the run.
  void pump_until(const std::function<bool()>& done) {
    while (!done())
      if (auto work = next(true)) (*work)();
  }

 private:
  struct FakeTimer final : platform::Timer {
    explicit FakeTimer(FakeLoop& l) : loop(l) {}
    ~FakeTimer() override {
      if (!fired) std::erase_if(loop.timers_, [this](const auto& t) { return t.owner == this; });
    }
    FakeLoop& loop;
    bool fired = false;
  };
  struct Pending {
    std::chrono::milliseconds at;
    std::function<void()> work;
    FakeTimer* owner;
  };

  std::optional<std::function<void()>> next(bool wait) {
    std::unique_lock lock(mu_);
    if (wait && !cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !queue_.empty(); }))
      throw std::runtime_error("nothing was posted to the main thread");
    if (queue_.empty()) return std::nullopt;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    return work;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  std::chrono::milliseconds now_{0};
  std::vector<Pending> timers_;
};

}  // namespace zelvo::test
