#include <algorithm>
#include <cctype>
#include <memory>

#include <curl/curl.h>

#include "bridge/bridge.hpp"
#include "handles/handles.hpp"
#include "text/text.hpp"

namespace zelvo::bridge {
namespace {

using handles::Url;
using text::lower;

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(u, which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
  handles::CurlText owned(raw);
  return std::string(raw);
}

struct Parsed {
  std::string scheme, host, port, path, query, url;
};

std::optional<Parsed> parse(std::string_view text) {
  // A backslash is read as a slash by browsers' parsers but not by libcurl's; refuse
  // it outright so no two readings of one address can disagree.
  if (text.find('\\') != std::string_view::npos) return std::nullopt;
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  // A "%" that does not begin an escape is kept by libcurl and refused by stricter
  // parsers (a server's among them): no reading of such an address can be trusted.
  for (std::size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 1))
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return std::nullopt;
  Url u(curl_url());
  if (!u) return std::nullopt;
  std::string s(text);
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Userinfo has no place in the service's addresses and only serves to mislead.
  if (part(u.get(), CURLUPART_USER) || part(u.get(), CURLUPART_PASSWORD) ||
      part(u.get(), CURLUPART_OPTIONS))
    return std::nullopt;
  Parsed p;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto path = part(u.get(), CURLUPART_PATH);
  if (!scheme || !host || !port || !path) return std::nullopt;
  p.scheme = lower(*scheme);
  p.host = lower(*host);
  // Host names are case-insensitive: hand on the one spelling that was compared.
  if (curl_url_set(u.get(), CURLUPART_HOST, p.host.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto url = part(u.get(), CURLUPART_URL);
  if (!url) return std::nullopt;
  p.port = *port;
  p.path = *path;
  p.query = part(u.get(), CURLUPART_QUERY).value_or("");
  p.url = *url;
  return p;
}

// Encoded dots, slashes and backslashes in a path can be decoded by a server into
// segments that the scope never saw; such paths are refused.
bool has_encoded_separator(std::string_view path) {
  for (size_t i = 0; i + 2 < path.size(); ++i) {
    if (path[i] != '%') continue;
    std::string hex = lower(std::string(path.substr(i + 1, 2)));
    if (hex == "2e" || hex == "2f" || hex == "5c") return true;
  }
  return false;
}

}  // namespace

Scope::Scope(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {
  for (const auto& text : patterns_) {
    std::string base = text;
    bool wildcard = !base.empty() && base.back() == '*';
    if (wildcard) base.pop_back();
    auto p = parse(base);
    if (!p) continue;  // a malformed pattern admits nothing
    std::string prefix = p->path + (p->query.empty() ? "" : "?" + p->query);
    // "https://host" and "https://host/" both mean the root.
    parsed_.push_back({p->scheme, p->host, p->port, prefix, wildcard});
  }
}

std::optional<std::string> Scope::admit(std::string_view url) const {
  auto p = parse(url);
  if (!p || has_encoded_separator(p->path)) return std::nullopt;
  std::string rest = p->path + (p->query.empty() ? "" : "?" + p->query);
  for (const auto& pat : parsed_) {
    if (pat.scheme != p->scheme || pat.host != p->host || pat.port != p->port) continue;
    if (pat.wildcard ? rest.starts_with(pat.prefix) : rest == pat.prefix) return p->url;
  }
  return std::nullopt;
}

std::optional<Origin> origin_of(std::string_view url) {
  Url u(curl_url());
  const std::string copy(url);
  if (!u ||
      curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return Origin{lower(*scheme), lower(*host), port.value_or("")};
}

}  // namespace zelvo::bridge
