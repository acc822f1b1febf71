// One worker thread running libcurl's multi interface, for each part of the host that
// talks HTTP (the relay, the updater): work handed to it from any thread runs there in
// order, a wake-up ends its wait at once, and finished transfers are reported there.
// What only that thread may touch (the transfers in flight, a cookie store) is held in
// WorkerBound members, which check the thread on every use.
// libcurl's process-wide start-up happens once, before the first worker runs.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace zelvo::curl_worker {

// Runs on the worker thread with `true`; or, handed to a worker that has stopped, at
// once on the caller's thread with `false`, so what it holds can still be answered.
using Task = std::move_only_function<void(bool running)>;

struct Client {
  // First, on the worker thread.
  std::function<void()> started;
  // A transfer added to multi() has ended with this code (worker thread).
  std::function<void(CURL* easy, CURLcode code)> finished;
  // Last, on the worker thread: take out whatever transfers are still in multi().
  std::function<void()> stopping;
};

// The proxy for one request's address, in libcurl's form ("http://host:port",
// "socks5://host:port"); "" for a direct connection; nullopt to leave libcurl's own
// choice (the proxy environment variables).
using ProxyLookup = std::function<std::optional<std::string>(const std::string& url)>;
// Installs the platform's lookup (the desktop's proxy settings) for every request of
// every worker; the host does so once, before its first request. Any thread.
void set_proxy_lookup(ProxyLookup lookup);
// Sets the proxy of `easy` for `url` by that lookup; nothing without one. On the worker
// thread, as each request or redirect hop is set up: a lookup (a PAC script) may block.
void use_proxy(CURL* easy, const std::string& url);

class Worker {
 public:
  // Makes the worker; its thread starts with run(), so that the members bound to it
  // can be built first. `what` names the client in the error text ("the relay").
  static std::expected<std::unique_ptr<Worker>, std::string> create(std::string_view what);
  // Stops the worker first.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts the thread, which serves `client` until stop(). Once, by the owner.
  void run(Client client);
  // Any thread. See Task.
  void post(Task task);
  // Ends the loop and joins the thread; tasks not yet run are dropped unrun. Any
  // thread but the worker's own (debug builds stop there); later calls do nothing.
  void stop();
  // The multi handle: add and remove transfers there. Worker thread only (checked).
  CURLM* multi() const;

  // Whether the caller runs on this worker's thread.
  bool here() const { return std::this_thread::get_id() == home_.load(); }
  // For what only the worker thread may touch: in debug builds a use from any other
  // thread ends the program at once, naming `what`; release builds trust the caller.
  void expect_here(std::string_view what) const;

  struct Impl;
  class Key {
    friend class Worker;
    Key() = default;
  };
  Worker(Key, std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
  std::atomic<std::thread::id> home_{};
};

// A value that only one worker's thread may touch. It is built (and handed its first
// value) by the owner before the worker runs, and destroyed after the worker stopped;
// in between, every use is checked to happen on the worker thread.
template <class T>
class WorkerBound {
 public:
  // `worker` outlives this value; `what` names it in the debug message ("the relay's
  // transfers").
  WorkerBound(const Worker& worker, std::string_view what, T value = T{})
      : worker_(worker), what_(what), value_(std::move(value)) {}
  WorkerBound(const WorkerBound&) = delete;
  WorkerBound& operator=(const WorkerBound&) = delete;

  T& operator*() {
    worker_.expect_here(what_);
    return value_;
  }
  T* operator->() { return &**this; }

 private:
  const Worker& worker_;
  std::string_view what_;
  T value_;
};

}  // namespace zelvo::curl_worker
