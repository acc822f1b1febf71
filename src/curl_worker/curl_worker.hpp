// One worker thread running libcurl's multi interface, for each part of the host that
// talks HTTP (the relay, the updater): work handed to it from any thread runs there in
// order, a wake-up ends its wait at once, and finished transfers are reported there.
// libcurl's process-wide start-up happens once, before the first worker runs.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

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

class Worker {
 public:
  // `what` names the client in the error text ("the relay").
  static std::expected<std::unique_ptr<Worker>, std::string> start(std::string_view what,
                                                                   Client client);
  // Stops the worker first.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Any thread. See Task.
  void post(Task task);
  // Ends the loop and joins the thread; tasks not yet run are dropped unrun. Any
  // thread but the worker's own; once is enough, later calls do nothing.
  void stop();
  // The worker thread's multi handle: add and remove transfers there, on that thread.
  CURLM* multi() const;

  struct Impl;
  class Key {
    friend class Worker;
    Key() = default;
  };
  Worker(Key, std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo::curl_worker
