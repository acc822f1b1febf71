// Prints the relay's overhead against libcurl used directly, both fetching the same
// small answer from a server on 127.0.0.1, one request after the other.
#include <curl/curl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "relay/relay.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRequests = 2000;

// Runs posted work right away on the posting thread (the relay's worker) and lets
// the bench wait for each answer.
struct InlineThread final : zelvo::platform::MainThread {
  void post(std::function<void()> work) override { work(); }
};

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

double direct_us(const std::string& url) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  // The relay offers every encoding libcurl can decode; ask the same, so the server
  // does the same work on both sides.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  auto t0 = Clock::now();
  for (int i = 0; i < kRequests; ++i) curl_easy_perform(c);
  auto us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kRequests;
  curl_easy_cleanup(c);
  return us;
}

double relay_us(const std::string& base, const std::string& url) {
  InlineThread main;
  zelvo::relay::Options o;
  o.scope = zelvo::bridge::Scope({base + "/api/desktop/*"});
  o.main = &main;
  auto relay = zelvo::relay::Relay::create(std::move(o));
  if (!relay) {
    std::fprintf(stderr, "bench: relay: %s\n", relay.error().c_str());
    return 0;
  }
  std::mutex m;
  std::condition_variable cv;
  auto t0 = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    bool done = false;
    (*relay)->fetch({"GET", url, {}, ""}, [&](zelvo::relay::Outcome) {
      std::lock_guard lock(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
  auto us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kRequests;
  (*relay)->shutdown();
  return us;
}

}  // namespace

int main() {
  httplib::Server server;
  server.Get("/api/desktop/me", [](const httplib::Request&, httplib::Response& res) {
    // A type httplib never compresses: the figure is the relay's, not the encoder's.
    res.set_content(R"({"id":"u1","username":"demo"})", "application/octet-stream");
  });
  // As the development service does: no Nagle delay on kept-alive connections.
  server.set_socket_options([](socket_t sock) {
    httplib::default_socket_options(sock);
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string url = base + "/api/desktop/me";
  direct_us(url);  // warm up both paths once
  relay_us(base, url);
  double direct = direct_us(url);
  double relayed = relay_us(base, url);
  std::printf(
      "bench: relay round trip on loopback, mean of %d: relay %.0f µs, libcurl alone %.0f µs, "
      "ratio %.2f\n",
      kRequests, relayed, direct, direct > 0 ? relayed / direct : 0.0);
  server.stop();
  serving.join();
  return 0;
}
