// The development service's logic: users, tokens, device logins, sample records, fault
// injection and the request log. It knows nothing of sockets; the HTTP layer hands it one
// request at a time and writes back the answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace devservice {

using Json = nlohmann::json;
using Clock = std::function<std::chrono::steady_clock::time_point()>;
// Fills the span with cryptographically secure random bytes; throws when it cannot.
using RandomBytes = std::function<void(std::span<unsigned char>)>;
// Signs bytes with the development key pair: the text of the minisign signature file
// with this trusted comment, or why it could not.
using Signer = std::function<std::expected<std::string, std::string>(std::string_view bytes,
                                                                     std::string_view comment)>;

struct Options {
  // Origin of the pages and addresses the service hands out (no trailing slash).
  std::string origin = "http://localhost:3000";
  std::chrono::seconds expires_in{600};
  std::chrono::seconds interval{3};
  // When set, a device login counts as approved this long after it was started.
  std::optional<std::chrono::seconds> auto_approve_after;
  Clock clock;         // empty: std::chrono::steady_clock::now
  RandomBytes random;  // empty: system_random
  Signer sign;         // empty: publishing refuses
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // upper case, as on the wire
  std::string path;    // decoded path, without the query
  std::string query;   // raw query text after "?", still percent-encoded
  Headers headers;     // names in any letter case
  std::string body;
};

struct Response {
  int status = 200;
  std::string content_type;  // empty when there is no body
  std::string body;
  Headers headers;
  // Time the HTTP layer waits before sending the answer (injected delay).
  std::chrono::milliseconds delay{0};
  // Sent in chunks without a content length (published releases that ask for it).
  bool chunked = false;
};

// Path prefix of the test control interface; it lies outside the desktop API.
inline constexpr std::string_view kControlPrefix = "/_control/";

class Service {
 public:
  explicit Service(Options options);

  // Thread-safe: one mutex guards all state. Never throws; failures become 4xx/5xx answers.
  Response handle(const Request& request);

  const Options& options() const { return options_; }

 private:
  struct DeviceLogin {
    std::string device_code;
    std::string user_code;
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point expires;
    enum class State { pending, approved, used } state = State::pending;
  };
  struct Fault {
    std::string path;
    std::string method;  // empty: any method
    std::optional<int> status;
    std::optional<std::string> body;
    std::chrono::milliseconds delay{0};
    long remaining = 1;
  };

  Response route(const Request& request);
  Response api(const Request& request, std::string_view sub);
  Response control(const Request& request, std::string_view sub);
  Response approval_page(const Request& request);
  Response approve_form(const Request& request);
  Response token_poll(const Request& request);
  Response update_feed(std::string_view rest);
  Response add_faults(const Json& body);
  Response approve_control(const Json& body);
  Response publish(const Json& body);
  Response release_file(std::string_view rest);
  std::optional<Response> take_fault(const Request& request);
  bool authorised(const Request& request) const;
  void record(const Request& request, int status);
  void reset_locked();
  std::string fresh_token();
  std::string fresh_user_code();
  DeviceLogin* find_by_user_code(std::string_view user_code);
  DeviceLogin* find_by_device_code(std::string_view device_code);
  bool approved_now(const DeviceLogin& login) const;
  std::chrono::steady_clock::time_point now() const;

  Options options_;
  std::mutex mutex_;
  Json user_;
  Json servers_;
  Json orders_;
  Json catalog_;
  std::map<std::string, Json> releases_;  // "target/arch/bundle_type", or "" for any
  struct Published {
    std::string name;
    std::string bytes;
    bool content_length = true;
  };
  std::vector<Published> files_;                            // served under /releases/<index>/<name>
  std::map<std::string, std::string, std::less<>> tokens_;  // token -> user id
  std::deque<DeviceLogin> logins_;
  std::vector<Fault> faults_;
  std::deque<Json> log_;
};

// The sample records, the same as the UI document's demo mode shows; `origin` gives the
// service host name used in addresses and catalogue links.
Json sample_user();
Json sample_servers(std::string_view origin);
Json sample_orders();
Json sample_catalog(std::string_view origin);

// Escapes text for HTML element content and quoted attribute values.
std::string html_escape(std::string_view text);
// Whether a request header may carry a credential: authorization, cookies, and any
// name that speaks of a token, key, secret, session or password.
bool carries_credentials(std::string_view name);
// A header's value as the request log shows it: "[masked]" whole for a credential.
std::string shown_header_value(std::string_view name, std::string_view value);
// Bodies nested deeper than this are refused as malformed.
inline constexpr std::size_t kMaxNesting = 64;
// Decodes an application/x-www-form-urlencoded text (query or form body); later keys win.
std::map<std::string, std::string> parse_form(std::string_view text);
// The host's random maker (the kernel's CSPRNG); throws when there is no usable source.
void system_random(std::span<unsigned char> out);

}  // namespace devservice
