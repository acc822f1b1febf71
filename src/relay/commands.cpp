/*
 * Connects the page's "relay:fetch" and "relay:fetch_cancel" commands to the Relay. Arguments are
 * checked in full before the relay is called, so malformed ones are answered at once, while the
 * outcome of a fetch comes later through the callback that holds the reply. parse_request leaves
 * header names in lower case and values trimmed, and the relay's own header lookups count on those
 * lower-case names.
 */
#include <algorithm>
#include <array>

#include "relay/internal.hpp"
#include "relay/relay.hpp"

namespace zelvo::relay {
namespace {

using bridge::Json;

using bridge::invalid_args;

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower, 'A' (0x41) to 'a' (0x61). No other character
  // slips into the range: '@' becomes '`' and '[' becomes '{', just outside it on either side.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

constexpr std::array<std::string_view, 7> kMethods = {"GET",   "HEAD",   "POST",   "PUT",
                                                      "PATCH", "DELETE", "OPTIONS"};

// Headers that the relay itself owns: the host it connects to, the message framing,
// the cookie store and the content decoding.
constexpr std::array<std::string_view, 7> kOwnHeaders = {
    "host",  "content-length", "transfer-encoding", "connection", "cookie", "accept-encoding",
    "expect"};

// A missing or null id gives 0 when it is not required. As 0 is also a valid id, the caller must
// look at the arguments itself to tell the two apart.
std::expected<std::uint64_t, std::string> rid_arg(const Json& args, std::string_view command,
                                                  bool required) {
  auto it = args.is_object() ? args.find("rid") : args.end();
  if (!args.is_object() || it == args.end() || it->is_null()) {
    if (required)
      return std::unexpected(invalid_args("rid", command, "expected a non-negative integer"));
    return std::uint64_t{0};
  }
  // Unsigned values are taken first, since one above the signed 64-bit maximum would turn negative
  // in the signed test below. That second test serves non-negative numbers stored as signed.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::unexpected(invalid_args("rid", command, "expected a non-negative integer"));
}

}  // namespace

std::expected<Request, std::string> parse_request(const Json& args) {
  constexpr std::string_view cmd = "relay:fetch";
  if (!args.is_object() || !args.contains("request") || !args["request"].is_object())
    return std::unexpected(invalid_args("request", cmd, "expected an object"));
  const Json& r = args["request"];
  Request out;

  auto method = r.find("method");
  if (method != r.end() && !method->is_null()) {
    if (!method->is_string())
      return std::unexpected(invalid_args("request", cmd, "`method` must be a string"));
    std::string m = method->get<std::string>();
    std::string upper = m;
    // Case is folded for ASCII letters alone, so "patch" is accepted as PATCH whatever the locale.
    for (auto& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (std::find(kMethods.begin(), kMethods.end(), upper) == kMethods.end())
      return std::unexpected(
          invalid_args("request", cmd, "unsupported method `" + text::valid_utf8(m) + "`"));
    out.method = upper;
  }

  auto url = r.find("url");
  if (url == r.end() || !url->is_string())
    return std::unexpected(invalid_args("request", cmd, "`url` must be a string"));
  out.url = url->get<std::string>();

  auto headers = r.find("headers");
  if (headers != r.end() && !headers->is_null()) {
    if (!headers->is_object())
      return std::unexpected(
          invalid_args("request", cmd, "`headers` must be an object of strings"));
    for (const auto& [name, value] : headers->items()) {
      // Name only in errors: a value may be a credential.
      const std::string shown = text::valid_utf8(name);
      // The empty name needs its own test, because all_of is true for an empty range.
      if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
            return is_token_char(static_cast<unsigned char>(c));
          }))
        return std::unexpected(invalid_args("request", cmd, "bad header name `" + shown + "`"));
      if (!value.is_string())
        return std::unexpected(
            invalid_args("request", cmd, "header `" + shown + "` must be a string"));
      std::string v = value.get<std::string>();
      // A line break in a value could begin another header line. The explicit length 3 keeps the
      // NUL in the search set, where a plain C string would end before it. The test runs before
      // trimming, so even a trailing line break is refused and not quietly removed.
      if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return std::unexpected(
            invalid_args("request", cmd, "header `" + shown + "` holds a line break or a NUL"));
      std::string lname = text::lower(name);
      if (std::find(kOwnHeaders.begin(), kOwnHeaders.end(), lname) != kOwnHeaders.end())
        return std::unexpected(
            invalid_args("request", cmd, "header `" + shown + "` is set by the relay"));
      out.headers.emplace_back(std::move(lname), std::string(text::trim(v)));
    }
  }

  auto body = r.find("body");
  if (body != r.end() && !body->is_null()) {
    if (!body->is_string())
      return std::unexpected(invalid_args("request", cmd, "`body` must be a string"));
    out.body = body->get<std::string>();
    // This relies on the method having been settled above. An empty string is accepted as the body
    // of a GET or HEAD, as it sends nothing.
    if (out.method == "GET" || out.method == "HEAD")
      if (!out.body.empty())
        return std::unexpected(
            invalid_args("request", cmd, "a " + out.method + " request has no body"));
  }
  return out;
}

// Headers go out as an array of [name, value] pairs, not as an object, so their order and repeated
// names survive.
Json to_json(const Response& response) {
  Json headers = Json::array();
  for (const auto& [name, value] : response.headers) headers.push_back(Json::array({name, value}));
  return Json{{"status", response.status},
              {"statusText", response.status_text},
              {"url", response.url},
              {"headers", std::move(headers)},
              {"body", response.body}};
}

void install(bridge::Registry& registry, std::shared_ptr<Relay> relay) {
  registry.add_facility_command("relay", "fetch", [relay](const Json& args, bridge::Reply reply) {
    auto request = parse_request(args);
    if (!request) {
      reply(std::unexpected(request.error()));
      return;
    }
    auto rid = rid_arg(args, "relay:fetch", false);
    if (!rid) {
      reply(std::unexpected(rid.error()));
      return;
    }
    // Tells an id of 0 from no id, which rid_arg reports alike. Indexing is fine here:
    // parse_request has proved that args is an object, and contains() guards the key.
    const bool has_rid = args.contains("rid") && !args["rid"].is_null();
    relay->fetch(
        std::move(*request),
        [reply = std::move(reply)](Outcome outcome) {
          if (!outcome) {
            reply(std::unexpected(outcome.error()));
            return;
          }
          reply(to_json(*outcome));
        },
        has_rid ? std::optional<std::uint64_t>(*rid) : std::nullopt);
  });
  registry.add_facility_command("relay", "fetch_cancel",
                                bridge::sync([relay](const Json& args) -> bridge::Result {
                                  auto rid = rid_arg(args, "relay:fetch_cancel", true);
                                  if (!rid) return std::unexpected(rid.error());
                                  // The answer is null whether or not a request had this id; a
                                  // fetch that is cancelled gets its own error through its own
                                  // reply.
                                  relay->cancel(*rid);
                                  return nullptr;
                                }));
}

}  // namespace zelvo::relay
