/*
 * Turns an endpoint template into a request address, and turns the answer to that request into a
 * newer release, no update, or an error text. fill_endpoint and read_feed take the same Target:
 * one puts its values into the address, the other uses them to pick the platform entry and to
 * compare versions. read_feed runs its checks in a fixed order and stops at the first that fails.
 * secure_address is a separate test, which read_feed does not run on the address it returns. No
 * state is shared between the functions.
 */
#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "text/text.hpp"
#include "updater/updater.hpp"

namespace zelvo::updater {
namespace {

using bridge::origin_of;
using text::lower;

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that itself contains `from` is not
  // expanded again and the loop ends. `from` must not be empty, since an empty string is found at
  // every position.
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
}

// Replaces `{{name}}` and its percent-encoded forms, whatever the hex digits' case.
void fill(std::string& url, std::string_view name, std::string_view value) {
  replace_all(url, "{{" + std::string(name) + "}}", value);
  // Two escapes of three characters each come before the name, hence the `at + 6` below. `name`
  // has to be lowercase, because it is searched for in a lowercased string.
  const std::string encoded = "%7b%7b" + std::string(name) + "%7d%7d";
  // Matches are found in this copy and edited in both strings. Each replacement is made at the
  // same offset in both, which keeps the positions aligned; that holds only while lower() keeps
  // the length.
  std::string low = lower(url);
  for (std::size_t at = 0; (at = low.find(encoded, at)) != std::string::npos;) {
    // The placeholder's own name is matched exactly, only the escapes ignore case.
    if (url.compare(at + 6, name.size(), name) != 0) {
      at += encoded.size();
      continue;
    }
    url.replace(at, encoded.size(), value);
    low.replace(at, encoded.size(), value);
    at += value.size();
  }
}

std::string invalid(std::string_view field, std::string_view why) {
  return "invalid value for `" + std::string(field) + "`: " + std::string(why);
}

std::string not_set(std::string_view field) {
  return "the `" + std::string(field) + "` field was not set on the updater response";
}

// `url` and `signature` from one object (the top level or a platform's entry).
std::expected<std::pair<std::string, std::string>, std::string> locate(const Json& o) {
  auto url = o.find("url");
  if (url == o.end() || url->is_null()) return std::unexpected(not_set("url"));
  if (!url->is_string()) return std::unexpected(invalid("url", "expected a string"));
  auto sig = o.find("signature");
  if (sig == o.end() || sig->is_null()) return std::unexpected(not_set("signature"));
  if (!sig->is_string()) return std::unexpected(invalid("signature", "expected a string"));
  return std::pair{url->get<std::string>(), sig->get<std::string>()};
}

}  // namespace

std::string fill_endpoint(std::string url, const Target& t) {
  fill(url, "current_version", t.current_version);
  fill(url, "target", t.target);
  fill(url, "arch", t.arch);
  fill(url, "bundle_type", t.bundle_type);
  return url;
}

bool secure_address(std::string_view url, std::string_view plain_origin) {
  auto o = origin_of(url);
  if (!o) return false;
  if (o->scheme == "https") return true;
  if (plain_origin.empty()) return false;
  auto allowed = origin_of(plain_origin);
  return allowed && o->scheme == allowed->scheme && o->host == allowed->host &&
         o->port == allowed->port;
}

std::expected<std::optional<Release>, std::string> read_feed(long status, std::string_view body,
                                                             const Target& t) {
  // Tested first because 204 also lies in the 200 to 299 range, yet has no body to parse.
  if (status == 204) return std::nullopt;
  if (status < 200 || status > 299) return std::unexpected(std::string(kNoRelease));
  // The object goes on to the page whole, and copying it recurses on its nesting.
  if (text::json_depth(body, bridge::kMaxNesting) > bridge::kMaxNesting)
    return std::unexpected("the release JSON is nested deeper than " +
                           std::to_string(bridge::kMaxNesting) + " levels");
  // With exceptions turned off, bad JSON comes back as a discarded value. The get calls further
  // down would still throw on a wrong type, so a type check has to precede each of them.
  Json raw = Json::parse(body, nullptr, false);
  if (raw.is_discarded()) return std::unexpected(std::string("the release JSON is malformed"));
  if (!raw.is_object()) return std::unexpected(std::string("the release JSON is not an object"));

  Release r;
  auto version = raw.find("version");
  if (version == raw.end()) return std::unexpected(std::string("missing field `version`"));
  if (!version->is_string()) return std::unexpected(invalid("version", "expected a string"));
  auto parsed = Version::parse(version->get<std::string>());
  if (!parsed) return std::unexpected(invalid("version", parsed.error()));
  r.version = std::move(*parsed);

  if (auto notes = raw.find("notes"); notes != raw.end() && !notes->is_null()) {
    if (!notes->is_string()) return std::unexpected(invalid("notes", "expected a string"));
    r.notes = notes->get<std::string>();
  }
  if (auto date = raw.find("pub_date"); date != raw.end() && !date->is_null()) {
    if (!date->is_string()) return std::unexpected(invalid("pub_date", "expected a string"));
    if (auto ok = check_rfc3339(date->get<std::string>()); !ok)
      return std::unexpected(invalid("pub_date", ok.error()));
    r.pub_date = date->get<std::string>();
  }

  auto current = Version::parse(t.current_version);
  if (!current)
    return std::unexpected("the running version is not a semantic version: " + t.current_version);
  // Decided before the platform entry is looked up, so a release that is not newer answers nullopt
  // even when its url or signature is missing. Build metadata does not count: 1.4.0+b is no update
  // for 1.4.0.
  if (!(r.version > *current)) return std::nullopt;

  std::expected<std::pair<std::string, std::string>, std::string> found;
  auto platforms = raw.find("platforms");
  if (platforms != raw.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return std::unexpected(invalid("platforms", "expected an object"));
    // The more specific key comes first: with linux, x86_64 and deb, `linux-x86_64-deb` wins over
    // `linux-x86_64`, whatever their order in the object. Once `platforms` is present, a top-level
    // url is no fallback.
    const std::string keys[] = {t.target + "-" + t.arch + "-" + t.bundle_type,
                                t.target + "-" + t.arch};
    auto hit = std::find_if(std::begin(keys), std::end(keys),
                            [&](const std::string& k) { return platforms->contains(k); });
    if (hit == std::end(keys))
      return std::unexpected("none of the platform keys `" + keys[0] + "`, `" + keys[1] +
                             "` was found in the response `platforms` object");
    const Json& entry = (*platforms)[*hit];
    if (!entry.is_object())
      return std::unexpected(invalid("platforms", "`" + *hit + "` is not an object"));
    found = locate(entry);
  } else {
    found = locate(raw);
  }
  if (!found) return std::unexpected(found.error());
  r.url = std::move(found->first);
  r.signature = std::move(found->second);
  // Moved last, because `version`, `platforms` and `entry` all refer into `raw`. locate has
  // already copied the two strings out.
  r.raw = std::move(raw);
  return r;
}

}  // namespace zelvo::updater
