// Test doubles shared by the relay's and the opener's tests.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/main_thread.hpp"

namespace zelvo::test {

// The main thread of a test: posted work queues up and runs when the test pumps.
class QueueMain final : public platform::MainThread {
 public:
  void post(std::function<void()> work) override {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_all();
  }

  // Runs posted work until `done` holds. The deadline only keeps a broken build from
  // hanging the run.
  void pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      std::function<void()> work;
      {
        std::unique_lock lock(mu_);
        if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); }))
          throw std::runtime_error("nothing was posted to the main thread");
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// An HTTP server on 127.0.0.1 and a free port, for the life of the object.
class LoopbackServer {
 public:
  httplib::Server http;

  void start() {
    port_ = http.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
    // The socket listens from bind on; connections wait for the accept loop.
    thread_ = std::thread([this] { http.listen_after_bind(); });
    // stop() only reaches a loop that runs.
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    http.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace zelvo::test
