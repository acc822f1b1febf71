#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "manifest/manifest.hpp"

namespace {

using zelvo::bridge::Json;
using zelvo::bridge::Registry;
using zelvo::bridge::Result;

struct Fixture {
  const zelvo::manifest::PermissionSet& perms = zelvo::manifest::builtin().permissions;
  Registry registry{perms};
  int token_get_calls = 0;
  int minimize_calls = 0;

  Fixture() {
    registry.add_host_command("token_get", [this](const Json&, zelvo::bridge::Reply r) {
      ++token_get_calls;
      r(Json(nullptr));
    });
    registry.add_facility_command("window", "minimize",
                                  [this](const Json&, zelvo::bridge::Reply r) {
                                    ++minimize_calls;
                                    r(Json(nullptr));
                                  });
    registry.add_facility_command("shortcut", "register",
                                  [](const Json&, zelvo::bridge::Reply r) { r(Json(true)); });
  }

  Result call(std::string_view label, std::string_view name) {
    Result out = std::unexpected(std::string("no answer"));
    int answers = 0;
    registry.dispatch(label, name, Json::object(), [&](Result r) {
      out = std::move(r);
      ++answers;
    });
    EXPECT_EQ(answers, 1) << name;
    return out;
  }
};

TEST(Registry, DispatchesOnTheExactNameAndChecksGrants) {
  struct Case {
    const char* label;
    const char* name;
    const char* error;  // nullptr: success
  };
  const Case cases[] = {
      {"main", "token_get", nullptr},
      {"main", "Token_get", "command Token_get not found"},
      {"main", "token_get ", "command token_get  not found"},
      {"main", "TOKEN_GET", "command TOKEN_GET not found"},
      {"main", "window:minimize", nullptr},
      {"other", "window:minimize", "window:minimize not allowed"},
      {"main", "shortcut:register", "shortcut:register not allowed"},
      {"main", "window:Minimize", "window:Minimize not allowed"},
      {"main", "updater:check", "not implemented"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto r = f.call(c.label, c.name);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error();
    }
  }
}

TEST(Registry, RefusedCallsTouchNothing) {
  Fixture f;
  f.call("main", "Token_get");
  f.call("other", "window:minimize");
  f.call("main", "window:Minimize");
  EXPECT_EQ(f.token_get_calls, 0);
  EXPECT_EQ(f.minimize_calls, 0);
}

TEST(Registry, StringArgNamesTheKeyAndTheCommand) {
  using zelvo::bridge::string_arg;
  EXPECT_EQ(string_arg(Json{{"token", "zlv_x"}}, "token", "token_set").value(), "zlv_x");
  for (const Json& bad :
       {Json::object(), Json{{"token", 5}}, Json{{"token", nullptr}}, Json::array(), Json("x")}) {
    auto r = string_arg(bad, "token", "token_set");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("invalid args"), std::string::npos);
    EXPECT_NE(r.error().find("token"), std::string::npos);
    EXPECT_NE(r.error().find("token_set"), std::string::npos);
  }
}

TEST(ContentPolicy, NamesTheServiceAndTheImageHostAndNoScriptSource) {
  const auto& m = zelvo::manifest::builtin();
  auto csp = zelvo::manifest::content_policy(m);
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("connect-src 'self' ipc: http://ipc.localhost " + m.service_origin),
            std::string::npos);
  EXPECT_NE(csp.find("img-src 'self' data: https://cdn.discordapp.com"), std::string::npos);
  EXPECT_NE(csp.find("font-src 'self' data:"), std::string::npos);
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  EXPECT_EQ(csp.find("script-src"), std::string::npos);
}

}  // namespace
