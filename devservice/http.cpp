#include "devservice/http.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

namespace devservice {
namespace {

constexpr std::size_t kMaxBody = 1 << 20;
// httplib gives each connection a worker for as long as it is kept alive, idle or
// not. Enough workers for a load test's concurrent connections, and a short idle
// wait, keep a test measuring the client rather than this service.
constexpr std::size_t kWorkers = 256;
constexpr time_t kKeepAliveSeconds = 1;

// Request lines on standard error show paths only (never headers), with control bytes
// replaced so a hostile path cannot forge log lines.
std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, 200)) out.push_back(std::isprint(c) ? char(c) : '?');
  return out;
}

}  // namespace

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {
  server_->set_payload_max_length(kMaxBody);
  server_->set_keep_alive_timeout(kKeepAliveSeconds);
  // httplib takes ownership of the queue it is handed.
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // httplib writes the head and the body separately: without TCP_NODELAY every answer
  // on a kept-alive connection waits out the client's delayed ACK (about 40 ms).
  server_->set_socket_options([this](socket_t sock) {
    listen_socket_ = sock;
    httplib::default_socket_options(sock);
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::deepen_backlog() {
  // httplib listens with a backlog of 5: a burst of connections overflows it, and each
  // dropped SYN costs the client a second or more before it tries again. Listening
  // again on the same socket only sets a deeper queue.
  if (listen_socket_ >= 0) ::listen(listen_socket_, SOMAXCONN);
}

std::expected<int, std::string> HttpServer::bind(int port) {
  if (port < 0 || port > 65535)
    return std::unexpected("port out of range: " + std::to_string(port));
  if (port == 0) {
    int bound = server_->bind_to_any_port("127.0.0.1");
    if (bound < 0) return std::unexpected("cannot bind 127.0.0.1 on a free port");
    deepen_backlog();
    return bound;
  }
  if (!server_->bind_to_port("127.0.0.1", port)) {
    return std::unexpected("cannot bind 127.0.0.1:" + std::to_string(port) +
                           " (is another service using it?)");
  }
  deepen_backlog();
  return port;
}

bool HttpServer::serve(Service& service, bool access_log) {
  auto handler = [this, &service, access_log](const httplib::Request& in, httplib::Response& out) {
    Request request;
    request.method = in.method;
    request.path = in.path;
    request.body = in.body;
    if (auto q = in.target.find('?'); q != std::string::npos)
      request.query = in.target.substr(q + 1);
    for (const auto& [name, value] : in.headers) {
      // httplib adds the peer's and our own address as pseudo headers.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      request.headers.emplace_back(name, value);
    }
    auto answer = service.handle(request);
    if (answer.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, answer.delay, [this] { return stopping_; });
    }
    out.status = answer.status;
    for (const auto& [name, value] : answer.headers) out.set_header(name, value);
    if (answer.chunked) {
      // No content length: the body goes out in chunks, as some servers send files.
      auto body = std::make_shared<std::string>(std::move(answer.body));
      out.set_chunked_content_provider(
          answer.content_type, [body](size_t offset, httplib::DataSink& sink) {
            if (offset < body->size())
              sink.write(body->data() + offset, std::min<size_t>(64 * 1024, body->size() - offset));
            else
              sink.done();
            return true;
          });
    } else if (!answer.content_type.empty()) {
      out.set_content(answer.body, answer.content_type);
    }
    if (access_log) {
      std::fprintf(stderr, "zelvo-devservice: %s %s %d\n", printable(in.method).c_str(),
                   printable(in.path).c_str(), answer.status);
    }
  };
  // A request without Content-Length or Transfer-Encoding has an empty body, but httplib
  // would wait for the peer to close before reading one (libcurl's bodiless POST hangs
  // for the read time-out, then fails). Answer those before httplib reads.
  server_->set_pre_routing_handler([handler](const httplib::Request& in, httplib::Response& out) {
    bool body_method =
        in.method == "POST" || in.method == "PUT" || in.method == "PATCH" || in.method == "DELETE";
    if (!body_method || in.has_header("Content-Length") || in.has_header("Transfer-Encoding")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    handler(in, out);
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  server_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& out, std::exception_ptr) {
        out.status = 500;
        out.set_content("{\"error\":\"internal_error\"}", "application/json");
      });

  {
    std::lock_guard lock(mutex_);
    if (stopping_) return true;
    serving_ = true;
  }
  bool ok = server_->listen_after_bind();
  serving_ = false;
  return ok;
}

void HttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  // httplib ignores stop() until its accept loop runs; wait for that, then ask once.
  while (serving_ && !server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (serving_) server_->stop();
}

}  // namespace devservice
