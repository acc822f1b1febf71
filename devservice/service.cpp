/*
 * Answers the HTTP requests of a desktop client from state held in memory, standing in for the
 * real back end during development and tests. Service::handle takes the lock, sends control paths
 * to control() and lets the rest pass a queue of injected faults before route() picks the API, a
 * release file or a browser page. Sign-in runs as a device flow: login creates a pending entry, a
 * page, a control call or elapsed time approves it, and the token poll trades it once for a token.
 * Control calls replace records, publish releases, add faults and read the request log that
 * handle() fills.
 */
#include "devservice/service.hpp"

#include "random/random.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace devservice {
namespace {

using std::chrono::steady_clock;

// Has no trailing slash, so route() must itself check that the prefix ends at a path boundary.
constexpr std::string_view kApiPrefix = "/api/desktop";
// Bounds keep a long test run or a chatty client from growing memory without limit.
constexpr std::size_t kMaxLogins = 256;
// When the log is full, record() drops the oldest entries first.
constexpr std::size_t kMaxLog = 1000;
constexpr std::size_t kMaxLoggedBody = 64 * 1024;
// add_faults() repeats this limit and the next one as plain digits in its error texts, so a change
// here needs the same change there.
constexpr long kMaxFaultCount = 1'000'000;
constexpr long kMaxDelayMs = 120'000;
// Letters and digits without the look-alikes I, O, 0 and 1; 32 symbols, so a random byte
// masked to five bits picks one uniformly.
constexpr std::string_view kUserCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr std::string_view kBase62 =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Writes compact JSON and replaces invalid UTF-8 instead of throwing. Logged request bodies are
// raw bytes and may be cut in the middle of a character, so a strict dump could fail on them.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Response with_body(int status, std::string content_type, std::string body) {
  Response out;
  out.status = status;
  out.content_type = std::move(content_type);
  out.body = std::move(body);
  return out;
}

Response json_response(int status, const Json& body) {
  return with_body(status, "application/json", dump(body));
}

// The message key is left out when the message is empty, so a client sees either a non-empty
// message or none.
Response error(int status, std::string_view code, std::string_view message = {}) {
  Json body{{"error", code}};
  if (!message.empty()) body["message"] = message;
  return json_response(status, body);
}

Response no_content() {
  Response out;
  out.status = 204;
  return out;
}

Response method_not_allowed(std::string_view allow) {
  auto out = error(405, "method_not_allowed");
  out.headers.emplace_back("Allow", std::string(allow));
  return out;
}

using zelvo::text::lower;

// User codes compare without case, spaces or hyphens, as people retype them.
std::string code_key(std::string_view code) {
  std::string out;
  for (unsigned char c : code) {
    if (c == '-' || std::isspace(c)) continue;
    out.push_back(static_cast<char>(std::toupper(c)));
  }
  return out;
}

// Encodes three bytes as four symbols and pads the rest with '='. One left-over byte gives two
// symbols and two pads ("M" becomes "TQ=="), two give three symbols and one pad ("Ma" becomes
// "TWE="). The casts to unsigned char keep bytes above 127 from being sign-extended into the
// neighbouring bits.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, because the unsigned subtraction would wrap
  // for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                 (unsigned char)bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  if (i < bytes.size()) {
    unsigned n = (unsigned char)bytes[i] << 16;
    if (i + 1 < bytes.size()) n |= (unsigned char)bytes[i + 1] << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Reads the system clock, not the replaceable steady clock in the options, because a steady clock
// has no calendar date.
std::string utc_now() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Lower-cases the stored name but not the argument, so callers must pass name in lower case. The
// first match wins. The result is a view into the request and must not outlive it.
std::optional<std::string_view> header(const Request& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (lower(key) == name) return value;
  }
  return std::nullopt;
}

// The credential of an "authorization: Bearer …" header; the scheme is case-insensitive.
std::optional<std::string_view> bearer(const Request& request) {
  auto value = header(request, "authorization");
  if (!value) return std::nullopt;
  auto space = value->find(' ');
  if (space == std::string_view::npos || lower(value->substr(0, space)) != "bearer") {
    return std::nullopt;
  }
  auto token = value->substr(space + 1);
  // find_first_not_of gives npos when nothing but spaces follows the scheme. The min turns that
  // into the full length, so the token becomes empty and is refused below.
  token.remove_prefix(std::min(token.find_first_not_of(' '), token.size()));
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  return token;
}

// An absent or blank body counts as an empty object, so control calls without arguments
// need no body at all.
std::optional<Json> parse_body(std::string_view body) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json::object();
  // Storing, copying and answering a record recurse on its nesting.
  if (zelvo::text::json_depth(body, kMaxNesting) > kMaxNesting) return std::nullopt;
  // With exceptions switched off, a syntax error yields a discarded value, which becomes nullopt
  // here.
  auto parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// Escapes the title but inserts content as raw HTML, so callers must run html_escape on request
// text before they put it into content.
Response html_page(int status, std::string_view title, std::string_view content) {
  std::string body =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\"><title>";
  body += html_escape(title);
  body +=
      "</title><style>body{font-family:system-ui,sans-serif;background:#a5b4fc;color:#0b0d1a;"
      "display:grid;place-items:center;min-height:100vh;margin:0}main{max-width:32rem;"
      "padding:2rem;text-align:center}.code{font:600 2.5rem ui-monospace,monospace;"
      "letter-spacing:.15em;margin:1.5rem 0}button{font:600 1rem system-ui;padding:.9rem 1.8rem;"
      "border:0;border-radius:999px;background:#0b0d1a;color:#fff;cursor:pointer}"
      "input{font:1rem ui-monospace,monospace;padding:.6rem;text-transform:uppercase}"
      "small{opacity:.6}</style></head><body><main><h1>";
  body += html_escape(title);
  body += "</h1>";
  body += content;
  body += "<p><small>Zelvo development service</small></p></main></body></html>\n";
  return with_body(status, "text/html; charset=utf-8", std::move(body));
}

std::string code_entry_form() {
  return "<form method=\"get\" action=\"/desktop\"><p><input name=\"code\" "
         "placeholder=\"ABCD-EFGH\" aria-label=\"Code\" autocomplete=\"off\"> "
         "<button type=\"submit\">Continue</button></p></form>";
}

}  // namespace

// Both quote characters are escaped too, so the result can stand inside a quoted attribute, as in
// the hidden field of approval_page().
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Matches whole names first, then parts of names, and prefers to mask too much: "x-monkey" counts
// as a credential because it contains "key".
bool carries_credentials(std::string_view name) {
  const std::string n = lower(name);
  for (std::string_view exact : {"authorization", "proxy-authorization", "cookie", "set-cookie"})
    if (n == exact) return true;
  // Custom credential headers: x-api-key, x-auth-token, x-session-id, x-csrf-token …
  for (std::string_view part : {"auth", "token", "key", "secret", "session", "password", "csrf"})
    if (n.find(part) != std::string::npos) return true;
  return false;
}

// An empty value stays empty instead of being masked, so the log still shows that the header came
// without content.
std::string shown_header_value(std::string_view name, std::string_view value) {
  // Whole: a scheme word kept in front could itself be the credential.
  if (carries_credentials(name)) return value.empty() ? std::string() : "[masked]";
  return std::string(value);
}

// Splits on & and = before decoding, so an encoded %26 or %3D stays part of its text. "a=b=c"
// gives a the value "b=c", a name without = gets an empty value, and a repeated name keeps its
// last value.
std::map<std::string, std::string> parse_form(std::string_view text) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Turns + into a space and %41 into A. A percent sign without two hex digits after it is kept as
  // it stands, so malformed input does not fail.
  auto decode = [&hex](std::string_view part) {
    std::string out;
    for (std::size_t i = 0; i < part.size(); ++i) {
      char c = part[i];
      if (c == '+') {
        out.push_back(' ');
      } else if (c == '%' && i + 2 < part.size() && hex(part[i + 1]) >= 0 &&
                 hex(part[i + 2]) >= 0) {
        out.push_back(static_cast<char>(hex(part[i + 1]) * 16 + hex(part[i + 2])));
        i += 2;
      } else {
        out.push_back(c);
      }
    }
    return out;
  };
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    auto amp = text.find('&');
    auto pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    out[decode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? std::string{} : decode(pair.substr(eq + 1));
  }
  return out;
}

// Fills in the default clock and random source and strips trailing slashes from the origin before
// the reset, because the sample records are built from the origin and later URLs append paths that
// begin with a slash. No lock is needed yet, since no other thread can hold the object during
// construction.
Service::Service(Options options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = [] { return steady_clock::now(); };
  if (!options_.random) options_.random = system_random;
  while (!options_.origin.empty() && options_.origin.back() == '/') options_.origin.pop_back();
  reset_locked();
}

// Login expiry and automatic approval both read time through here, so a test that supplies its own
// clock moves them together.
steady_clock::time_point Service::now() const { return options_.clock(); }

// Restores the sample records and empties the rest, including tokens, so signed-in clients get 401
// afterwards. The options stay as they are. Once the object is shared, the caller must hold the
// mutex.
void Service::reset_locked() {
  user_ = sample_user();
  servers_ = sample_servers(options_.origin);
  orders_ = sample_orders();
  catalog_ = sample_catalog(options_.origin);
  releases_.clear();
  files_.clear();
  tokens_.clear();
  logins_.clear();
  faults_.clear();
  log_.clear();
}

// The lock covers the whole request, so the methods called from here take no lock of their own and
// see a state that no other request changes midway. An exception from any of them becomes a 500
// answer, and such a request skips the log.
Response Service::handle(const Request& request) {
  try {
    std::lock_guard lock(mutex_);
    // Control calls return before the fault lookup and the log, so a test's own set-up neither
    // uses up faults nor appears among the recorded requests.
    if (request.path.starts_with(kControlPrefix)) {
      return control(request, std::string_view(request.path).substr(kControlPrefix.size()));
    }
    Response out;
    if (auto fault = take_fault(request)) {
      out = std::move(*fault);
    } else {
      out = route(request);
    }
    record(request, out.status);
    return out;
  } catch (const std::exception& e) {
    return error(500, "internal_error", e.what());
  }
}

// Takes the first fault, in the order of adding, whose path equals the request path exactly; the
// query plays no part, and an empty method matches every method. Returns nullopt when none fits,
// and handle() then routes normally.
std::optional<Response> Service::take_fault(const Request& request) {
  auto it = std::ranges::find_if(faults_, [&](const Fault& f) {
    return f.path == request.path && (f.method.empty() || f.method == request.method);
  });
  if (it == faults_.end()) return std::nullopt;
  // Copied because the next step may erase the entry, after which the iterator is no longer valid.
  // With a count of 2, the first match leaves 1 and the second reaches 0 and removes the fault.
  Fault fault = *it;
  if (--it->remaining <= 0) faults_.erase(it);
  Response out;
  // A status or body replaces the real answer, and the request has no other effect. A body alone
  // is sent with 200, a status alone with a small JSON error. A fault with only a delay still runs
  // the real route, so its side effects happen.
  if (fault.status || fault.body) {
    out.status = fault.status.value_or(200);
    out.content_type = "application/json";
    out.body = fault.body ? *fault.body : dump(Json{{"error", "injected"}});
  } else {
    out = route(request);
  }
  out.delay = fault.delay;
  return out;
}

// Stores header names in lower case with credentials masked, and joins repeated headers as one
// text: two accept headers "a" and "b" become "a, b".
void Service::record(const Request& request, int status) {
  Json headers = Json::object();
  for (const auto& [key, value] : request.headers) {
    auto name = lower(key);
    auto shown = shown_header_value(name, value);
    if (headers.contains(name)) {
      headers[name] = headers[name].get<std::string>() + ", " + shown;
    } else {
      headers[name] = shown;
    }
  }
  Json entry{{"method", request.method},
             {"path", request.path},
             {"query", request.query},
             {"headers", std::move(headers)},
             {"body", request.body.substr(0, kMaxLoggedBody)},
             {"status", status}};
  // Set only when the body was cut, so a test can tell a shortened body from one that is exactly
  // as long as the limit.
  if (request.body.size() > kMaxLoggedBody) entry["body_truncated"] = true;
  log_.push_back(std::move(entry));
  while (log_.size() > kMaxLog) log_.pop_front();
}

// Checks only that the token is known. The user id stored with it is not compared, so any live
// token reads the current records.
bool Service::authorised(const Request& request) const {
  auto token = bearer(request);
  return token && tokens_.contains(*token);
}

Response Service::route(const Request& request) {
  std::string_view path = request.path;
  // The prefix must end the path or be followed by a slash. Without this check "/api/desktopx"
  // would reach api() with "x" as its sub-path.
  if (path.starts_with(kApiPrefix) &&
      (path.size() == kApiPrefix.size() || path[kApiPrefix.size()] == '/')) {
    return api(request, path.substr(kApiPrefix.size()));
  }
  bool read = request.method == "GET" || request.method == "HEAD";
  // The 10 in the next line is the length of "/releases/", leaving "{index}/{name}" for
  // release_file().
  if (path.starts_with("/releases/")) {
    return read ? release_file(path.substr(10)) : method_not_allowed("GET, HEAD");
  }
  if (path == "/desktop") {
    return read ? approval_page(request) : method_not_allowed("GET, HEAD");
  }
  if (path == "/desktop/approve") {
    return request.method == "POST" ? approve_form(request) : method_not_allowed("POST");
  }
  // Pages of the web site that the desktop program opens in the browser.
  if (read &&
      (path == "/" || path == "/login" || path == "/dashboard" || path.starts_with("/jeux/"))) {
    auto next = parse_form(request.query);
    std::string content =
        "<p>This page belongs to the service's web site; the development service only stands "
        "in for it.</p><p><code>";
    content += html_escape(path);
    if (auto it = next.find("next"); it != next.end()) content += " → " + html_escape(it->second);
    content += "</code></p>";
    return html_page(200, "Zelvo", content);
  }
  return error(404, "not_found");
}

// The wrappers below check the method before they run the answer, so a wrong method gets 405 even
// without a token and changes nothing.
Response Service::api(const Request& request, std::string_view sub) {
  const auto& method = request.method;
  auto read_only = [&](auto&& answer) -> Response {
    if (method != "GET" && method != "HEAD") return method_not_allowed("GET, HEAD");
    return answer();
  };
  auto post_only = [&](auto&& answer) -> Response {
    if (method != "POST") return method_not_allowed("POST");
    return answer();
  };
  auto bearer_read = [&](const Json& value) {
    return read_only([&] {
      return authorised(request) ? json_response(200, value) : error(401, "unauthorized");
    });
  };

  if (sub == "/me") return bearer_read(user_);
  if (sub == "/servers") return bearer_read(servers_);
  if (sub == "/orders") return bearer_read(orders_);
  if (sub == "/catalog") return read_only([&] { return json_response(200, catalog_); });
  if (sub == "/login") {
    return post_only([&] {
      DeviceLogin login;
      // Drops the four characters of the "zlv_" prefix, leaving 40 random symbols, so a device
      // code does not look like an access token.
      login.device_code = fresh_token().substr(4);
      // Must run before the new entry is added, because it looks for the same code among the
      // existing logins.
      login.user_code = fresh_user_code();
      login.created = now();
      login.expires = login.created + options_.expires_in;
      logins_.push_back(login);
      while (logins_.size() > kMaxLogins) logins_.pop_front();
      return json_response(
          200, {{"device_code", login.device_code},
                {"user_code", login.user_code},
                {"verification_uri", options_.origin + "/desktop"},
                {"verification_uri_complete", options_.origin + "/desktop?code=" + login.user_code},
                {"expires_in", options_.expires_in.count()},
                {"interval", options_.interval.count()}});
    });
  }
  if (sub == "/token") return post_only([&] { return token_poll(request); });
  if (sub == "/logout") {
    return post_only([&] {
      auto token = bearer(request);
      // A missing header and an unknown token both end at tokens_.end() and share the 401 below.
      // Logging out twice with one token therefore fails the second time.
      auto it = token ? tokens_.find(*token) : tokens_.end();
      if (it == tokens_.end()) return error(401, "unauthorized");
      tokens_.erase(it);
      return no_content();
    });
  }
  if (sub.starts_with("/update/")) {
    return read_only([&] { return update_feed(sub.substr(8)); });
  }
  return error(404, "not_found");
}

// Polled by the client until the login is approved. The checks run in a fixed order: unknown,
// expired, used, still waiting. A used code past its expiry thus reports expired_token, and an
// approval that is not collected in time is lost.
Response Service::token_poll(const Request& request) {
  auto body = parse_body(request.body);
  if (!body || !body->is_object() || !body->contains("device_code") ||
      !(*body)["device_code"].is_string()) {
    return error(400, "invalid_request", "expected a JSON object with the string device_code");
  }
  auto* login = find_by_device_code((*body)["device_code"].get<std::string>());
  if (!login) return error(400, "invalid_grant", "unknown device code");
  if (now() >= login->expires) return error(410, "expired_token");
  if (login->state == DeviceLogin::State::used) {
    return error(400, "invalid_grant", "device code already used");
  }
  if (!approved_now(*login)) return error(428, "authorization_pending");
  // Marks the code as used before the token is issued, so one device code yields at most one
  // token. The lock in handle() keeps two polls from both passing the checks above.
  login->state = DeviceLogin::State::used;
  auto token = fresh_token();
  // Stores the user id as it is now. Json::value() needs an object, and control() lets only an
  // object replace user_.
  tokens_.emplace(token, user_.value("id", ""));
  return json_response(200, {{"access_token", token}, {"token_type", "Bearer"}});
}

// Works out automatic approval from the clock and leaves the stored state at pending. With a wait
// of 2 seconds, a login is pending at 1 second and approved from 2 seconds on. Without that option
// only an explicit approval counts. Expiry is not looked at here, so callers check it first.
bool Service::approved_now(const DeviceLogin& login) const {
  if (login.state == DeviceLogin::State::approved) return true;
  return login.state == DeviceLogin::State::pending && options_.auto_approve_after &&
         now() >= login.created + *options_.auto_approve_after;
}

// Shows the approval form without changing the login; the approval itself needs the POST to
// approve_form(). A code that is blank or has nothing but spaces and hyphens gets the entry form.
Response Service::approval_page(const Request& request) {
  auto params = parse_form(request.query);
  auto code = params["code"];
  if (code_key(code).empty()) {
    return html_page(200, "Sign in to the desktop app",
                     "<p>Enter the code that the app shows.</p>" + code_entry_form());
  }
  auto* login = find_by_user_code(code);
  auto shown = "<p class=\"code\">" + html_escape(code) + "</p>";
  if (!login) {
    return html_page(404, "Unknown code",
                     shown + "<p>No sign-in waits for this code.</p>" + code_entry_form());
  }
  if (now() >= login->expires) {
    return html_page(410, "Code expired", shown + "<p>Start the sign-in again in the app.</p>");
  }
  // A used login lands here as well, so reloading the page after the app has signed in still
  // reports success.
  if (login->state != DeviceLogin::State::pending || approved_now(*login)) {
    return html_page(200, "Already approved", shown + "<p>You can go back to the app.</p>");
  }
  return html_page(200, "Approve the desktop app",
                   "<p>Check that the app shows this code:</p><p class=\"code\">" +
                       html_escape(login->user_code) +
                       "</p><form method=\"post\" action=\"/desktop/approve\">"
                       "<input type=\"hidden\" name=\"code\" value=\"" +
                       html_escape(login->user_code) +
                       "\"><button type=\"submit\">Approve</button></form>");
}

Response Service::approve_form(const Request& request) {
  auto params = parse_form(request.query);
  // Fields in the body override those of the same name in the query.
  for (auto& [key, value] : parse_form(request.body)) params[key] = value;
  auto code = params["code"];
  auto* login = find_by_user_code(code);
  auto shown = "<p class=\"code\">" + html_escape(code) + "</p>";
  if (!login) return html_page(404, "Unknown code", shown + code_entry_form());
  if (now() >= login->expires) {
    return html_page(410, "Code expired", shown + "<p>Start the sign-in again in the app.</p>");
  }
  // Only a pending login moves on. A used one keeps its state, because setting it back to approved
  // would let its device code fetch a second token.
  if (login->state == DeviceLogin::State::pending) login->state = DeviceLogin::State::approved;
  return html_page(200, "Approved", shown + "<p>You can go back to the app.</p>");
}

// Splits the rest into exactly three non-empty parts, so "a/b" and "a//c" both give 404. With no
// matching release the answer is 204, which means there is no update.
Response Service::update_feed(std::string_view rest) {
  std::vector<std::string_view> parts;
  while (true) {
    auto slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.size() != 3 || std::ranges::any_of(parts, &std::string_view::empty)) {
    return error(404, "not_found", "expected /update/{target}/{arch}/{bundle_type}");
  }
  auto key = std::string(parts[0]) + "/" + std::string(parts[1]) + "/" + std::string(parts[2]);
  auto it = releases_.find(key);
  // The empty key holds the release meant for every target, so a specific release takes precedence
  // over it.
  if (it == releases_.end()) it = releases_.find("");
  return it == releases_.end() ? no_content() : json_response(200, it->second);
}

// Dispatches on the path after the control prefix. body is filled for POST and PUT only, so a
// branch must refuse other methods before it reads *body.
Response Service::control(const Request& request, std::string_view sub) {
  const auto& method = request.method;
  bool read = method == "GET";
  bool write = method == "POST" || method == "PUT";
  bool remove = method == "DELETE";

  std::optional<Json> body;
  if (write) {
    // parse_body() makes the same depth check but reports it like a syntax error; testing here
    // first gives the caller a message that names the limit.
    if (zelvo::text::json_depth(request.body, kMaxNesting) > kMaxNesting)
      return error(400, "invalid_json",
                   "the body is nested deeper than " + std::to_string(kMaxNesting) + " levels");
    body = parse_body(request.body);
    if (!body) return error(400, "invalid_json", "the body is not valid JSON");
  }

  if (sub == "reset") {
    if (!write) return method_not_allowed("POST");
    reset_locked();
    return no_content();
  }

  struct Records {
    std::string_view name;
    Json* value;
    bool array;
  };
  for (auto [name, value, array] :
       {Records{"user", &user_, false}, Records{"servers", &servers_, true},
        Records{"orders", &orders_, true}, Records{"catalog", &catalog_, true}}) {
    if (sub != name) continue;
    if (read) return json_response(200, *value);
    if (!write) return method_not_allowed("GET, PUT, POST");
    // Keeps each record the kind of JSON that its readers expect. The content is not checked
    // further, and the new value replaces the old one whole.
    if (array ? !body->is_array() : !body->is_object()) {
      return error(400, "invalid_records",
                   std::string(name) + ": expected a JSON " + (array ? "array" : "object"));
    }
    *value = std::move(*body);
    return no_content();
  }

  if (sub == "faults") {
    if (read) {
      Json list = Json::array();
      for (const auto& f : faults_) {
        Json item{{"path", f.path}, {"count", f.remaining}, {"delay_ms", f.delay.count()}};
        if (!f.method.empty()) item["method"] = f.method;
        if (f.status) item["status"] = *f.status;
        if (f.body) item["body"] = *f.body;
        list.push_back(std::move(item));
      }
      return json_response(200, list);
    }
    if (remove) {
      faults_.clear();
      return no_content();
    }
    if (!write) return method_not_allowed("GET, POST, DELETE");
    return add_faults(*body);
  }

  if (sub == "approve") {
    if (!write) return method_not_allowed("POST");
    return approve_control(*body);
  }

  if (sub == "logins") {
    if (!read) return method_not_allowed("GET");
    Json list = Json::array();
    auto at = now();
    for (const auto& login : logins_) {
      // Expiry is tested first, as in token_poll(), so the listed state agrees with what a poll
      // would answer at that moment.
      std::string_view state = at >= login.expires                       ? "expired"
                               : login.state == DeviceLogin::State::used ? "used"
                               : approved_now(login)                     ? "approved"
                                                                         : "pending";
      list.push_back(
          {{"device_code", login.device_code}, {"user_code", login.user_code}, {"state", state}});
    }
    return json_response(200, list);
  }

  if (sub == "tokens") {
    if (!write) return method_not_allowed("POST");
    auto token = fresh_token();
    // Gives a test a signed-in client without going through the device flow.
    tokens_.emplace(token, user_.value("id", ""));
    return json_response(200, {{"access_token", token}});
  }

  if (sub == "requests") {
    if (read) return json_response(200, Json(std::vector<Json>(log_.begin(), log_.end())));
    if (remove) {
      log_.clear();
      return no_content();
    }
    return method_not_allowed("GET, DELETE");
  }

  if (sub == "publish") {
    if (!write) return method_not_allowed("POST");
    return publish(*body);
  }

  if (sub == "update") {
    if (remove) {
      // Empties the feed but leaves the published files, so download URLs handed out earlier keep
      // working until a reset.
      releases_.clear();
      return no_content();
    }
    if (!write) return method_not_allowed("PUT, POST, DELETE");
    if (!body->is_object() || !body->contains("release") ||
        !((*body)["release"].is_object() || (*body)["release"].is_null())) {
      return error(400, "invalid_release", "expected {\"release\": object or null}");
    }
    std::string key;
    auto target = body->find("target");
    auto arch = body->find("arch");
    auto bundle = body->find("bundle_type");
    // Naming one of the three parts makes all three required. With none of them the key stays
    // empty and addresses the release for every target.
    bool any = target != body->end() || arch != body->end() || bundle != body->end();
    if (any) {
      // A slash inside a part is refused because the key joins the parts with slashes, and
      // update_feed() could not match such a key part by part.
      auto segment = [](const Json::iterator& it, const Json& b) {
        return it != b.end() && it->is_string() && !it->get<std::string>().empty() &&
               it->get<std::string>().find('/') == std::string::npos;
      };
      if (!segment(target, *body) || !segment(arch, *body) || !segment(bundle, *body)) {
        return error(400, "invalid_release",
                     "target, arch and bundle_type go together, each a non-empty text without /");
      }
      key = target->get<std::string>() + "/" + arch->get<std::string>() + "/" +
            bundle->get<std::string>();
    }
    // Null withdraws the release under this key; erasing a key that is not there changes nothing.
    if ((*body)["release"].is_null()) {
      releases_.erase(key);
    } else {
      releases_[key] = (*body)["release"];
    }
    return no_content();
  }

  return error(404, "not_found", "unknown control path");
}

// Expects "{index}/{name}", where the index is the position in files_. In "0/app.bin" the digits
// must reach right up to the slash and the name must equal the stored one, so "0x/app.bin" and a
// wrong name give 404. Files are only appended until a reset, so an index keeps its meaning.
Response Service::release_file(std::string_view rest) {
  auto slash = rest.find('/');
  std::size_t index = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + std::min(slash, rest.size()), index);
  if (slash == std::string_view::npos || ec != std::errc() || end != rest.data() + slash ||
      index >= files_.size() || rest.substr(slash + 1) != files_[index].name) {
    return error(404, "not_found", "no such published file");
  }
  const auto& file = files_[index];
  Response out = with_body(200, "application/octet-stream", file.bytes);
  // Without a content length the client cannot know the size beforehand, which lets a test
  // exercise downloads of unknown size.
  out.chunked = !file.content_length;
  return out;
}

// Publishes a file as the release for a target, architecture and kind (or for any),
// signed with the development key: {file, version, target?, arch?, bundle_type?,
// content_length? (default true), tamper? (the served bytes differ from the signed
// ones by one byte), notes?, pub_date?}.
Response Service::publish(const Json& body) {
  auto bad = [](std::string_view why) { return error(400, "invalid_publish", why); };
  // Treats an absent key, a value of another type and an empty text alike, as not given.
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  if (!body.is_object()) return bad("expected a JSON object");
  auto path = text("file");
  auto version = text("version");
  if (!path || !version) return bad("file and version are required texts");
  // Unlike text(), tells absence from a wrong type: an absent flag takes the fallback, while a
  // value that is not a boolean gives nullopt and a 400.
  auto flag = [&](std::string_view key, bool fallback) -> std::optional<bool> {
    auto it = body.find(key);
    if (it == body.end()) return fallback;
    if (!it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  auto content_length = flag("content_length", true);
  auto tamper = flag("tamper", false);
  if (!content_length || !tamper) return bad("content_length and tamper are booleans");
  if (!options_.sign)
    return error(503, "no_signing_key", "this service was started without a signing key");

  std::ifstream in(*path, std::ios::binary);
  if (!in) return bad("cannot read " + *path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Signs the bytes as read, before any tampering, and passes the version along in the second
  // argument.
  auto signature = options_.sign(bytes, "zelvo " + *version);
  if (!signature) return error(500, "signing_failed", signature.error());
  if (*tamper) {
    if (bytes.empty()) return bad("an empty file cannot be tampered with");
    // Flips the lowest bit of the middle byte, index 2 in a file of 5 bytes. The size stays the
    // same, so a length check cannot notice the change and the signature check has to.
    bytes[bytes.size() / 2] ^= 0x01;
  }

  // Only the last path component goes into the URL and is compared in release_file(); the
  // directories stay out of both.
  std::string name = std::filesystem::path(*path).filename().string();
  Published file{name, std::move(bytes), *content_length};
  files_.push_back(std::move(file));
  Json release{
      {"version", *version},
      {"notes", text("notes").value_or("Zelvo " + *version)},
      {"url", options_.origin + "/releases/" + std::to_string(files_.size() - 1) + "/" + name},
      {"signature", base64(*signature)}};
  if (auto date = text("pub_date")) {
    release["pub_date"] = *date;
  } else {
    release["pub_date"] = utc_now();
  }

  std::string key;
  auto target = text("target"), arch = text("arch"), bundle = text("bundle_type");
  if (target || arch || bundle) {
    auto ok = [](const std::optional<std::string>& s) {
      return s && s->find('/') == std::string::npos;
    };
    if (!ok(target) || !ok(arch) || !ok(bundle))
      return bad("target, arch and bundle_type go together, each a non-empty text without /");
    key = *target + "/" + *arch + "/" + *bundle;
  }
  // Replaces an earlier release with the same key; the earlier file stays reachable under its own
  // index.
  releases_[key] = release;
  return json_response(200, release);
}

// Accepts one fault or an array of them. They gather in a local list and join the queue after the
// last one has passed, so an error in the third item leaves the first two out as well. An empty
// array adds nothing and succeeds; a blank body counts as an empty object and fails on the missing
// path.
Response Service::add_faults(const Json& body) {
  auto items = body.is_array() ? body : Json::array({body});
  std::vector<Fault> added;
  for (const auto& item : items) {
    auto bad = [](std::string_view why) { return error(400, "invalid_fault", why); };
    if (!item.is_object()) return bad("each fault is a JSON object");
    Fault fault;
    auto path = item.find("path");
    if (path == item.end() || !path->is_string() || !path->get<std::string>().starts_with("/")) {
      return bad("path: expected a text beginning with /");
    }
    fault.path = path->get<std::string>();
    // Such a fault could not fire, because handle() answers control paths before it looks for
    // faults.
    if (fault.path.starts_with(kControlPrefix))
      return bad("path: the control interface has no faults");
    if (auto m = item.find("method"); m != item.end()) {
      if (!m->is_string() || m->get<std::string>().empty()) return bad("method: expected a text");
      fault.method = m->get<std::string>();
      // take_fault() compares methods exactly, so "post" must become "POST" to match a request.
      std::ranges::transform(fault.method, fault.method.begin(),
                             [](unsigned char c) { return std::toupper(c); });
    }
    if (auto s = item.find("status"); s != item.end()) {
      // Type and range are tested on the JSON number itself, before the conversion, so an
      // oversized value is refused instead of wrapping into the range. The delay and the count
      // follow the same order.
      if (!s->is_number_integer() || *s < 200 || *s > 599) {
        return bad("status: expected an integer from 200 to 599");
      }
      fault.status = s->get<int>();
    }
    if (auto d = item.find("delay_ms"); d != item.end()) {
      if (!d->is_number_integer() || *d < 0 || *d > kMaxDelayMs) {
        return bad("delay_ms: expected an integer from 0 to 120000");
      }
      fault.delay = std::chrono::milliseconds(d->get<long>());
    }
    if (auto b = item.find("body"); b != item.end()) {
      if (!b->is_string()) return bad("body: expected a text");
      fault.body = b->get<std::string>();
    }
    if (auto m = item.find("malformed"); m != item.end()) {
      if (!m->is_boolean()) return bad("malformed: expected true or false");
      // Cut short mid-object, so a JSON parser fails on it.
      if (m->get<bool>() && !fault.body) fault.body = "{\"truncated\": [1, 2";
    }
    if (auto c = item.find("count"); c != item.end()) {
      if (!c->is_number_integer() || *c < 1 || *c > kMaxFaultCount) {
        return bad("count: expected an integer from 1 to 1000000");
      }
      fault.remaining = c->get<long>();
    }
    // A delay of 0 counts as not given, since a fault with nothing else would change no answer and
    // merely use up its count.
    if (!fault.status && !fault.body && fault.delay.count() == 0) {
      return bad("give at least one of status, delay_ms, malformed or body");
    }
    added.push_back(std::move(fault));
  }
  faults_.insert(faults_.end(), added.begin(), added.end());
  return no_content();
}

// Finds the login by user code, else by device code, else takes the newest one waiting; when both
// codes are given, the device code is ignored. Approving an already approved login succeeds again,
// while a used one gives 409.
Response Service::approve_control(const Json& body) {
  if (!body.is_object()) return error(400, "invalid_request", "expected a JSON object");
  DeviceLogin* login = nullptr;
  if (auto u = body.find("user_code"); u != body.end()) {
    if (!u->is_string()) return error(400, "invalid_request", "user_code: expected a text");
    login = find_by_user_code(u->get<std::string>());
  } else if (auto d = body.find("device_code"); d != body.end()) {
    if (!d->is_string()) return error(400, "invalid_request", "device_code: expected a text");
    login = find_by_device_code(d->get<std::string>());
  } else {
    // Without a code: the newest login still waiting, the one a UI under test just started.
    auto at = now();
    for (auto it = logins_.rbegin(); it != logins_.rend(); ++it) {
      // Looks at the stored state, so a login that has become approved by waiting still counts as
      // pending here and can be chosen.
      if (it->state == DeviceLogin::State::pending && at < it->expires) {
        login = &*it;
        break;
      }
    }
  }
  if (!login) return error(404, "not_found", "no such device login");
  if (now() >= login->expires) return error(410, "expired_token");
  if (login->state == DeviceLogin::State::used) return error(409, "already_used");
  login->state = DeviceLogin::State::approved;
  return json_response(200, {{"user_code", login->user_code}, {"device_code", login->device_code}});
}

// Returns "zlv_" and 40 base-62 symbols. Byte 61 maps to z, 62 starts again at 0, and 247 is the
// last z. The loop draws another 64 bytes if too many were dropped.
std::string Service::fresh_token() {
  std::string out = "zlv_";
  std::array<unsigned char, 64> bytes{};
  while (out.size() < 4 + 40) {
    options_.random(bytes);
    for (unsigned char b : bytes) {
      // 248 = 4 * 62: dropping the rest keeps every symbol equally likely.
      if (b < 248 && out.size() < 4 + 40) out.push_back(kBase62[b % 62]);
    }
  }
  return out;
}

// Builds a code such as ABCD-EFGH. Masking with 31 keeps the low five bits, so byte 33 becomes
// index 1, the letter B. The hyphen is for reading only; code_key() removes it before comparing.
std::string Service::fresh_user_code() {
  for (int attempt = 0;; ++attempt) {
    std::array<unsigned char, 8> bytes{};
    options_.random(bytes);
    std::string code;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i == 4) code.push_back('-');
      code.push_back(kUserCodeAlphabet[bytes[i] & 31]);
    }
    // Gives up after 17 draws and accepts a duplicate, so a random source that repeats itself
    // cannot hang the service. The lookup by user code then finds the newer login.
    if (!find_by_user_code(code) || attempt >= 16) return code;
  }
}

// The pointer refers to an entry inside logins_. Use it within the current request and do not keep
// it, because a later login or a reset can remove the entry. An empty key gives nullptr instead of
// a match.
Service::DeviceLogin* Service::find_by_user_code(std::string_view user_code) {
  auto key = code_key(user_code);
  if (key.empty()) return nullptr;
  // Newest first: an old, expired login never hides a fresh one with the same code.
  for (auto it = logins_.rbegin(); it != logins_.rend(); ++it) {
    if (code_key(it->user_code) == key) return &*it;
  }
  return nullptr;
}

// Compares the text exactly, case included, because programs pass device codes on unchanged and
// people do not retype them.
Service::DeviceLogin* Service::find_by_device_code(std::string_view device_code) {
  if (device_code.empty()) return nullptr;
  for (auto& login : logins_) {
    if (login.device_code == device_code) return &login;
  }
  return nullptr;
}

// Throws rather than leave the buffer without random bytes, so no token is made from predictable
// data; during a request, handle() turns the exception into a 500.
void system_random(std::span<unsigned char> out) {
  if (!zelvo::random::fill(out)) throw std::runtime_error("no usable random source");
}

}  // namespace devservice
