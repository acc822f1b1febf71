// The URL scope: whatever it admits, a second parser (GLib's GUri) reads again and
// finds on the scheme, host and port of an admitting pattern, under its prefix; and
// the address it hands on is admitted again unchanged.
#include <glib.h>

#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "fuzz.hpp"

namespace {

struct Pattern {
  std::string scheme, host;
  int port;
  std::string prefix;  // path and query before `*`
};

// The relay's and the opener's scopes (release and development origins).
const std::vector<std::string> kPatterns = {
    "https://zelvo.gg/api/desktop/*", "http://localhost:3000/api/desktop/*", "https://zelvo.gg/*",
    "http://localhost:3000/*", "https://zelvo.gg/exact?q=1"};
const std::vector<Pattern> kParsed = {{"https", "zelvo.gg", 443, "/api/desktop/"},
                                      {"http", "localhost", 3000, "/api/desktop/"},
                                      {"https", "zelvo.gg", 443, "/"},
                                      {"http", "localhost", 3000, "/"},
                                      {"https", "zelvo.gg", 443, "/exact?q=1"}};

bool matches(GUri* u, const Pattern& p, bool wildcard) {
  std::string scheme = g_uri_get_scheme(u) ? g_uri_get_scheme(u) : "";
  g_autofree char* host = g_uri_get_host(u) ? g_ascii_strdown(g_uri_get_host(u), -1) : nullptr;
  int port = g_uri_get_port(u);
  if (port < 0) port = scheme == "https" ? 443 : scheme == "http" ? 80 : -1;
  if (scheme != p.scheme || !host || p.host != host || port != p.port) return false;
  std::string rest = g_uri_get_path(u);
  if (g_uri_get_query(u)) rest += std::string("?") + g_uri_get_query(u);
  return wildcard ? rest.starts_with(p.prefix) : rest == p.prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zelvo::bridge::Scope scope(kPatterns);
  const std::string url(zelvo::fuzz::text(data, size));
  auto admitted = scope.admit(url);
  if (!admitted) return 0;

  g_autoptr(GUri) u = g_uri_parse(admitted->c_str(), G_URI_FLAGS_ENCODED, nullptr);
  ZELVO_FUZZ_CHECK(u != nullptr);
  ZELVO_FUZZ_CHECK(g_uri_get_user(u) == nullptr && g_uri_get_password(u) == nullptr);
  bool found = false;
  for (std::size_t i = 0; i < kParsed.size() && !found; ++i)
    found = matches(u, kParsed[i], kPatterns[i].back() == '*');
  ZELVO_FUZZ_CHECK(found);
  ZELVO_FUZZ_CHECK(scope.admit(*admitted) == admitted);
  return 0;
}
