// The HTTP relay: performs the UI document's requests to the desktop API in the host,
// on a worker thread of its own (libcurl's multi interface), admitting only addresses
// of its URL scope, every redirect hop included. Cookies that the service sets are
// kept in a file of the host's per-user data folder and sent back on later requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "platform/main_thread.hpp"

namespace zelvo::relay {

using Header = std::pair<std::string, std::string>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
};

struct Response {
  long status = 0;
  std::string status_text;      // the reason phrase; empty over HTTP/2
  std::string url;              // the final address, after redirects
  std::vector<Header> headers;  // names in lower case, in the order received; no set-cookie
  std::string body;             // valid UTF-8 (bad sequences become U+FFFD)
};

using Outcome = std::expected<Response, std::string>;
// Called on the main thread (through MainThread::post), exactly once per fetch,
// unless the relay is shut down first.
using Done = std::function<void(Outcome)>;

inline constexpr std::string_view kScopeRefusal = "url not allowed on the configured scope: ";

struct Options {
  bridge::Scope scope{{}};
  platform::MainThread* main = nullptr;
  // The `.cookies` file; empty keeps cookies for this run only.
  std::filesystem::path cookie_file;
  std::size_t max_body = 16u << 20;
  int max_redirects = 10;
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds timeout{60'000};
  // Sends every connection to this "host:port" instead of the address's own, whatever
  // the address says. Tests use it to keep even a wrongly admitted address on loopback.
  std::string connect_to;
};

class Relay {
 public:
  // Starts the worker thread, which loads the cookie file first.
  static std::expected<std::unique_ptr<Relay>, std::string> create(Options options);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Starts a request. An address outside the scope is refused at once (through
  // `done`, still on the main thread's queue) and nothing is sent. `rid`, when given,
  // lets cancel() find the request; two requests in flight cannot share one.
  void fetch(Request request, Done done, std::optional<std::uint64_t> rid = std::nullopt);
  // Ends the request with that rid, if it is still in flight; it fails with
  // "request cancelled".
  void cancel(std::uint64_t rid);

  // Stops the worker (requests in flight are dropped without an answer) and saves
  // the cookies. Called at the end of the run; later fetches fail.
  void shutdown();

  struct Impl;
  // Only create() can make the key, so only create() builds relays.
  class Key {
    friend class Relay;
    Key() = default;
  };
  Relay(Key, std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The relay's commands on the bridge: relay:fetch {request: {method, url, headers?,
// body?}, rid?} answers {status, statusText, url, headers: [[name, value]...], body};
// relay:fetch_cancel {rid} answers null.
void install(bridge::Registry& registry, std::shared_ptr<Relay> relay);

// Reads relay:fetch's `request` argument; the error is the bridge's "invalid args" kind.
std::expected<Request, std::string> parse_request(const bridge::Json& args);
bridge::Json to_json(const Response& response);

}  // namespace zelvo::relay
