// The HTTP face of the development service: cpp-httplib bound to 127.0.0.1, every request
// handed to a Service.
#pragma once

#include <atomic>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "devservice/service.hpp"

namespace httplib {
class Server;
}

namespace devservice {

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 on `port`; 0 picks a free port. Answers the bound port.
  std::expected<int, std::string> bind(int port);
  // Serves until stop(). Connections made after bind() wait in the backlog meanwhile.
  // Answers false when the server could not run.
  bool serve(Service& service, bool access_log);
  // Ends serve() and cuts injected delays short. Thread-safe, idempotent, and safe to call
  // before serve() has begun listening.
  void stop();

 private:
  void deepen_backlog();

  std::unique_ptr<httplib::Server> server_;
  int listen_socket_ = -1;  // the listening socket, as httplib made it
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> serving_{false};
};

}  // namespace devservice
