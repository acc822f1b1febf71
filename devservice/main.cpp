// zelvo-devservice: the desktop API on loopback for `make run`, demos and tests.
//
// The first line of standard output is the bound port, so a caller that passes --port 0 can
// read it. SIGINT and SIGTERM end the service with status 0.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "devservice/http.hpp"
#include "devservice/service.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: zelvo-devservice [--port N] [--auto-approve-after SECONDS] [--expires-in SECONDS]\n"
    "                        [--interval SECONDS] [--quiet]\n"
    "  --port N                    listen on 127.0.0.1:N (default 3000; 0 picks a free port)\n"
    "  --auto-approve-after S      device sign-ins approve themselves S seconds after they start\n"
    "  --expires-in S              lifetime of device codes (default 600)\n"
    "  --interval S                poll interval handed to clients (default 3)\n"
    "  --quiet                     no request lines on standard error\n"
    "Test control: /_control/{reset,user,servers,orders,catalog,faults,approve,logins,tokens,"
    "requests,update}\n";

std::optional<long> number(std::string_view text, long min, long max) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "zelvo-devservice: %s\n%.*s", message.c_str(), int(kUsage.size()),
               kUsage.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 3000;
  bool quiet = false;
  devservice::Options options;

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_value = false;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    auto take = [&](long min, long max) -> std::optional<long> {
      if (!has_value) {
        if (i + 1 >= argc) return std::nullopt;
        value = argv[++i];
      }
      return number(value, min, max);
    };
    if (arg == "--help" || arg == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--port") {
      auto n = take(0, 65535);
      if (!n) return usage_error("--port needs a number from 0 to 65535");
      port = int(*n);
    } else if (arg == "--auto-approve-after") {
      auto n = take(0, 86400);
      if (!n) return usage_error("--auto-approve-after needs a number of seconds (0 to 86400)");
      options.auto_approve_after = std::chrono::seconds(*n);
    } else if (arg == "--expires-in") {
      auto n = take(1, 86400);
      if (!n) return usage_error("--expires-in needs a number of seconds (1 to 86400)");
      options.expires_in = std::chrono::seconds(*n);
    } else if (arg == "--interval") {
      auto n = take(1, 3600);
      if (!n) return usage_error("--interval needs a number of seconds (1 to 3600)");
      options.interval = std::chrono::seconds(*n);
    } else {
      return usage_error("unknown argument: " + std::string(argv[i]));
    }
  }

  // Block the stop signals before any thread exists, so only the waiting thread sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  devservice::HttpServer http;
  auto bound = http.bind(port);
  if (!bound) {
    std::fprintf(stderr, "zelvo-devservice: %s\n", bound.error().c_str());
    return 1;
  }
  options.origin = "http://localhost:" + std::to_string(*bound);
  devservice::Service service(options);

  std::printf("%d\n", *bound);
  std::fflush(stdout);
  std::fprintf(stderr, "zelvo-devservice: serving %s on 127.0.0.1:%d\n", options.origin.c_str(),
               *bound);

  std::thread waiter([&http, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    http.stop();
  });
  bool ok = http.serve(service, !quiet);
  // Wake the waiter if serving ended on its own.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  if (!ok) {
    std::fprintf(stderr, "zelvo-devservice: the server stopped with an error\n");
    return 1;
  }
  return 0;
}
