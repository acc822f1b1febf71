// zelvo-devservice: the desktop API on loopback for `make run`, demos and tests.
//
// The first line of standard output is the bound port, so a caller that passes --port 0 can
// read it. SIGINT and SIGTERM end the service with status 0.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "devservice/http.hpp"
#include "devservice/service.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: zelvo-devservice [--port N] [--auto-approve-after SECONDS] [--expires-in SECONDS]\n"
    "                        [--interval SECONDS] [--signing-key FILE] [--quiet]\n"
    "  --port N                    listen on 127.0.0.1:N (default 3000; 0 picks a free port)\n"
    "  --auto-approve-after S      device sign-ins approve themselves S seconds after they start\n"
    "  --expires-in S              lifetime of device codes (default 600)\n"
    "  --interval S                poll interval handed to clients (default 3)\n"
    "  --signing-key FILE          minisign secret key (no password) for published releases\n"
    "                              (default: the build's development key)\n"
    "  --quiet                     no request lines on standard error\n"
    "Test control: /_control/{reset,user,servers,orders,catalog,faults,approve,logins,tokens,"
    "requests,update,publish}\n"
    "  POST /_control/publish {\"file\": PATH, \"version\": V} publishes a signed release\n";

// Accepts text only if all of it is a decimal number within min and max, both included. For "80x"
// from_chars stops at the x, so end is short of the text's end and the result is empty. Empty text
// and values too large for a long fail through ec.
std::optional<long> number(std::string_view text, long min, long max) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

#ifndef ZELVO_DEV_SIGNING_KEY
#define ZELVO_DEV_SIGNING_KEY ""
#endif
#ifndef ZELVO_MINISIGN
#define ZELVO_MINISIGN "minisign"
#endif

// Signs with Debian's minisign in a private temporary folder; no shell is involved.
devservice::Signer minisign_signer(std::string key) {
  // The key path is captured by value because the returned function outlives this call's
  // parameter.
  return [key](std::string_view bytes,
               std::string_view comment) -> std::expected<std::string, std::string> {
    char tmpl[] = "/tmp/zelvo-devservice-XXXXXX";
    if (!mkdtemp(tmpl)) return std::unexpected(std::string("cannot make a temporary folder"));
    const std::filesystem::path dir = tmpl;
    // Removes the folder on every return below, failed signings included. The error_code overload
    // keeps remove_all from throwing inside a destructor.
    struct Cleanup {
      std::filesystem::path dir;
      ~Cleanup() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      }
    } cleanup{dir};
    const std::string file = (dir / "release").string();
    // The temporary stream closes at the end of this statement, so the data is flushed before
    // minisign opens the file.
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    const std::string trusted(comment);
    // The array only borrows these strings, so key, file and trusted must stay alive until the
    // spawn call returns. The null pointer ends the list.
    const char* argv[] = {ZELVO_MINISIGN,  "-S",   "-s", key.c_str(), "-m", file.c_str(), "-t",
                          trusted.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With no input to read, minisign cannot wait on a terminal. Its standard output is dropped
    // because this service's own carries the port line; standard error stays shared.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc =
        posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so rc is read here and not errno.
    if (rc != 0) return std::unexpected("cannot run minisign: " + std::string(std::strerror(rc)));
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status, so WIFEXITED is tested first and that case
    // counts as a failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return std::unexpected("minisign could not sign with " + key);
    std::ifstream in(file + ".minisig", std::ios::binary);
    // The signature is read into the returned string before cleanup deletes the folder.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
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
  std::string signing_key = ZELVO_DEV_SIGNING_KEY;

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_value = false;
    // Splits the joined form: "--port=8080" gives arg "--port" and value "8080". The separate form
    // leaves has_value false, and the option then takes the next argument.
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    // Reads the option's number from either form, moving i past a separate value so the loop does
    // not see it as an option. "--port --quiet" therefore takes "--quiet" as the value, and number
    // rejects it.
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
    } else if (arg == "--signing-key") {
      if (!has_value) {
        if (i + 1 >= argc) return usage_error("--signing-key needs a file");
        value = argv[++i];
      }
      // Only the path is kept; the file is not opened until the signer runs.
      signing_key = std::string(value);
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
  // Writing to a connection the client has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  devservice::HttpServer http;
  auto bound = http.bind(port);
  if (!bound) {
    std::fprintf(stderr, "zelvo-devservice: %s\n", bound.error().c_str());
    return 1;
  }
  // Built from the bound port, not the requested one, since --port 0 is resolved only by bind. The
  // origin and signer must both be set before the Service is constructed from options.
  options.origin = "http://localhost:" + std::to_string(*bound);
  if (!signing_key.empty()) options.sign = minisign_signer(signing_key);
  devservice::Service service(options);

  std::printf("%d\n", *bound);
  // Standard output to a pipe is buffered, so without the flush a caller waiting for the port
  // would hang. The socket is already bound, so the caller may connect at once.
  std::fflush(stdout);
  std::fprintf(stderr, "zelvo-devservice: serving %s on 127.0.0.1:%d\n", options.origin.c_str(),
               *bound);

  // An ordinary thread takes the signal because stop() locks a mutex, which a signal handler must
  // not do. A signal that came after the mask was set stays pending until sigwait picks it up.
  std::thread waiter([&http, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    http.stop();
  });
  bool ok = http.serve(service, !quiet);
  // Wake the waiter if serving ended on its own.
  pthread_kill(waiter.native_handle(), SIGTERM);
  // The waiter holds a reference to http, so it must end before main returns and destroys the
  // server.
  waiter.join();
  if (!ok) {
    std::fprintf(stderr, "zelvo-devservice: the server stopped with an error\n");
    return 1;
  }
  return 0;
}
