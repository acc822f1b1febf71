/*
 * Checks which URLs a Scope admits and in what form it returns them. Each test builds a scope from
 * patterns and passes URLs to admit, which gives the normalised URL or nothing. The last test does
 * the same with the scopes in the built-in manifest, so it fails if their grants change.
 */
#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "manifest/manifest.hpp"

namespace {

using zelvo::bridge::Scope;

// Built once and shared. The first pattern names no port, so it stands for the https default of
// 443; the second is bound to port 3000.
const Scope& relay_scope() {
  static const Scope s({"https://zelvo.gg/api/desktop/*", "http://localhost:3000/api/desktop/*"});
  return s;
}

struct Case {
  const char* url;
  const char* admitted_as;  // nullptr: refused
};

TEST(Scope, AdmitsOnlySchemeHostPortAndPathPrefix) {
  const Case cases[] = {
      {"https://zelvo.gg/api/desktop/me", "https://zelvo.gg/api/desktop/me"},
      {"https://zelvo.gg/api/desktop/servers?x=1&y=2",
       "https://zelvo.gg/api/desktop/servers?x=1&y=2"},
      {"https://zelvo.gg:443/api/desktop/me", "https://zelvo.gg:443/api/desktop/me"},
      {"HTTPS://ZELVO.GG/api/desktop/me", "https://zelvo.gg/api/desktop/me"},
      {"http://localhost:3000/api/desktop/token", "http://localhost:3000/api/desktop/token"},
      // Dot segments are resolved before the prefix is compared.
      {"https://zelvo.gg/api/desktop/../../admin", nullptr},
      {"http://zelvo.gg/api/desktop/me", nullptr},
      {"https://zelvo.gg:8443/api/desktop/me", nullptr},
      {"http://localhost:3001/api/desktop/me", nullptr},
      {"http://127.0.0.1:3000/api/desktop/me", nullptr},
      {"https://zelvo.gg@evil.example/api/desktop/me", nullptr},
      {"https://user:pw@zelvo.gg/api/desktop/me", nullptr},
      {"https://zelvo.gg./api/desktop/me", nullptr},
      {"https://zelvo.gg.evil.example/api/desktop/me", nullptr},
      {"https://zelvo.gg/api/desktopx", nullptr},
      {"https://zelvo.gg/api/desktop", nullptr},
      {"https://zelvo.gg/", nullptr},
      {"https://zelvo.gg/api/desktop/%2e%2e/admin", nullptr},
      {"https://zelvo.gg/api/desktop%2fme", nullptr},
      // A broken escape is read one way by one parser and refused by another.
      {"https://zelvo.gg/api/desktop/me?x%=Fy", nullptr},
      {"https://zelvo.gg/api/desktop/m%zze", nullptr},
      {"https://zelvo.gg/api/desktop/me%4", nullptr},
      {"https://zelvo.gg\\@evil.example/api/desktop/me", nullptr},
      {"https://zelvo.gg/api/desktop/me\\..\\..\\x", nullptr},
      {"https://zelvo.gg/api/desktop/ me", nullptr},
      {"ftp://zelvo.gg/api/desktop/me", nullptr},
      {"//zelvo.gg/api/desktop/me", nullptr},
      {"", nullptr},
      {"not a url", nullptr},
  };
  for (const auto& c : cases) {
    auto got = relay_scope().admit(c.url);
    if (c.admitted_as) {
      // Stops here on a refusal, since the next line reads the value.
      ASSERT_TRUE(got.has_value()) << c.url;
      EXPECT_EQ(*got, c.admitted_as) << c.url;
    } else {
      EXPECT_FALSE(got.has_value()) << c.url << " admitted as " << got.value_or("");
    }
  }
}

// An address without a path counts as "/", so the bare origin matches. Escaped slashes are fine in
// the query, while the relay cases refuse one in the path. The host must match whole:
// "zelvo.gg.example" only begins like it.
TEST(Scope, OriginWideScopeTakesTheHomePageButNotAnotherHost) {
  Scope s({"https://zelvo.gg/*"});
  EXPECT_TRUE(s.admit("https://zelvo.gg/"));
  EXPECT_TRUE(s.admit("https://zelvo.gg"));
  EXPECT_TRUE(s.admit("https://zelvo.gg/login?next=%2Fdashboard%3Fjeu%3Dcs2"));
  EXPECT_FALSE(s.admit("https://zelvo.gg.example/"));
  EXPECT_FALSE(s.admit("mailto:help@zelvo.gg"));
}

// Without the star the path must be equal, so a longer path below it is refused.
TEST(Scope, PatternWithoutWildcardIsExact) {
  Scope s({"https://zelvo.gg/api/desktop/me"});
  EXPECT_TRUE(s.admit("https://zelvo.gg/api/desktop/me"));
  EXPECT_FALSE(s.admit("https://zelvo.gg/api/desktop/me/more"));
}

TEST(Scope, ManifestScopesCoverTheServiceAndTheDevelopmentOrigin) {
  const auto& m = zelvo::manifest::builtin();
  // find gives a pointer that is null when there is no such grant, so both are checked before
  // their scopes are read.
  const auto* fetch = m.permissions.find("main", "relay", "fetch");
  const auto* open = m.permissions.find("main", "opener", "open_url");
  ASSERT_TRUE(fetch && open);
  Scope relay(fetch->scope), opener(open->scope);
  // The same address goes to both scopes: the opener takes the whole origin, the relay only paths
  // under /api/desktop/.
  const std::string home = m.service_origin + "/";
  EXPECT_FALSE(relay.admit(home)) << "the relay reaches only the desktop API";
  EXPECT_TRUE(opener.admit(home));
  EXPECT_TRUE(relay.admit(m.service_origin + "/api/desktop/me"));
  EXPECT_TRUE(relay.admit("http://localhost:3000/api/desktop/me"));
}

}  // namespace
