// The Secret Service store when no session bus can be reached.
#include <cstdlib>

#include <glib.h>
#include <gtest/gtest.h>

#include "linux/secret_store.hpp"
#include "manifest/manifest.hpp"
#include "vault/scenarios.hpp"

namespace zelvo::vault {
namespace {

using testing::call;
using testing::check;
using testing::fails;
using testing::Json;

const manifest::PermissionSet kNoGrants{"main", {}};

TEST(SecretServiceWithoutBus, EveryCommandAnswersTheAccessError) {
  // Set before the first bus connection of this process; nothing can listen here.
  ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelvo-test/bus", 1), 0);
  testing::pump = [] { g_main_context_iteration(nullptr, TRUE); };
  bridge::Registry registry{kNoGrants};
  add_commands(registry, std::make_shared<Vault>(
                             std::make_shared<secret::SecretServiceStore>("Zelvo session token"),
                             "gg.zelvo.desktop"));

  const auto access = fails({"Couldn't access platform secure storage: "});
  check(call(registry, "token_get", Json::object()), access, "get");
  check(call(registry, "token_set", testing::token("zlv_abcd")), access, "set");
  check(call(registry, "token_clear", Json::object()), access, "clear");
  // The store tells the kind apart for callers that branch on it.
  secret::SecretServiceStore store("Zelvo session token");
  std::optional<std::expected<std::optional<Secret>, Error>> read;
  store.read("gg.zelvo.desktop", "session", [&](auto r) { read = std::move(r); });
  while (!read) g_main_context_iteration(nullptr, TRUE);
  ASSERT_FALSE(*read);
  EXPECT_EQ(read->error().kind, Error::Kind::access) << read->error().message;
  // Refusals come first and do not depend on the store.
  check(call(registry, "token_set", testing::token("ZLV_abcd")), testing::kInvalid, "set");
}

}  // namespace
}  // namespace zelvo::vault
