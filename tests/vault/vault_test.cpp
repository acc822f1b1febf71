/*
 * Runs the vault's commands against an in-memory credential store, so that the shared scenarios
 * and the store's failures can be tested without a keyring. Each test builds a Fixture whose
 * registry leads to a Vault over a MemoryStore, and keeps its own handle on that store to seed
 * entries, inspect them or make operations fail. A command goes through the registry and the Vault
 * to the store, whose callback runs before the operation returns, so no main loop has to be
 * pumped.
 */
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "manifest/manifest.hpp"
#include "vault/scenarios.hpp"
#include "vault/vault.hpp"

namespace zelvo::vault {
namespace {

using testing::answers;
using testing::call;
using testing::check;
using testing::fails;
using testing::Json;

// Entries keyed by (service, account), secrets kept as raw UTF-8 bytes like the
// Secret Service keeps them.
class MemoryStore : public CredentialStore {
 public:
  using Key = std::pair<std::string, std::string>;
  std::map<Key, std::string> entries;
  std::optional<Error> failing;  // every operation fails with this

  void read(std::string_view service, std::string_view account,
            Done<std::optional<Secret>> done) override {
    // Checked before the entries are touched, here and in the other operations, so a failing store
    // never changes its contents. The error is copied and keeps applying until the test resets it.
    if (failing) return done(std::unexpected(*failing));
    auto it = entries.find(Key{service, account});
    // A missing entry is a success without a value, not an error; the page sees it as null.
    if (it == entries.end()) return done(std::nullopt);
    // Decoding happens only on reading, so a test can place undecodable bytes in entries and see
    // the read fail.
    auto decoded = codec::decode_utf8(it->second);
    if (!decoded) return done(std::unexpected(Error::not_utf8()));
    done(std::move(*decoded));
  }
  void write(std::string_view service, std::string_view account, Secret secret,
             Done<void> done) override {
    if (failing) return done(std::unexpected(*failing));
    // Assignment replaces an earlier secret under the same key. The bytes are copied because the
    // Secret ends with this call.
    entries[Key{service, account}] = std::string(secret.view());
    done({});
  }
  void remove(std::string_view service, std::string_view account, Done<void> done) override {
    if (failing) return done(std::unexpected(*failing));
    // Erasing a missing key does nothing and still reports success, which clearing an empty vault
    // relies on.
    entries.erase(Key{service, account});
    done({});
  }
};

const manifest::PermissionSet kNoGrants{"main", {}};
// Service first, then account, the order in which MemoryStore builds its keys.
const MemoryStore::Key kSession{"gg.zelvo.desktop", "session"};

struct Fixture {
  // Shared with the Vault, so a change a test makes here takes effect on the next command.
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  bridge::Registry registry{kNoGrants};
  Fixture() { add_commands(registry, std::make_shared<Vault>(store, "gg.zelvo.desktop")); }
};

class MemoryVault : public ::testing::TestWithParam<testing::Scenario> {};

TEST_P(MemoryVault, Scenario) {
  Fixture f;
  testing::run(f.registry, GetParam());
}

// The same table also runs against the real Secret Service, so a changed scenario must hold for
// both stores.
INSTANTIATE_TEST_SUITE_P(Table, MemoryVault, ::testing::ValuesIn(testing::scenarios()),
                         [](const auto& info) { return info.param.name; });

TEST(MemoryVault, OneEntryUnderTheApplicationIdentifierAndSessionAccount) {
  Fixture f;
  check(call(f.registry, "token_set", testing::token("zlv_one")), answers(nullptr), "set");
  ASSERT_EQ(f.store->entries.size(), 1u);
  EXPECT_EQ(f.store->entries.begin()->first, kSession);
  EXPECT_EQ(f.store->entries.begin()->second, "zlv_one");
  check(call(f.registry, "token_clear", {}), answers(nullptr), "clear");
  EXPECT_TRUE(f.store->entries.empty());
}

TEST(MemoryVault, StoredSecretsAreNotValidatedOnReading) {
  Fixture f;
  // Placed directly in the store, because token_set would refuse a token without the "zlv_"
  // prefix.
  f.store->entries[kSession] = "abc";
  check(call(f.registry, "token_get", {}), answers("abc"), "get");
}

TEST(MemoryVault, UndecodableSecretFailsReadingAndCanBeReplacedOrCleared) {
  Fixture f;
  f.store->entries[kSession] = "zlv_\xFF\xFE";
  check(call(f.registry, "token_get", {}), fails({"Data is not UTF-8 encoded"}), "get");
  check(call(f.registry, "token_set", testing::token("zlv_new")), answers(nullptr), "set");
  check(call(f.registry, "token_get", {}), answers("zlv_new"), "get");
  // Replaces the good token with bytes that do not decode, to show that clearing does not depend
  // on reading.
  f.store->entries[kSession] = "\xC0\x80";
  check(call(f.registry, "token_clear", {}), answers(nullptr), "clear");
  check(call(f.registry, "token_get", {}), answers(nullptr), "get");
}

// The store's own texts pass through unchanged and the vault stays as it was.
TEST(MemoryVault, StoreFailuresAreAnsweredWithTheStoresText) {
  for (const Error& error : {Error::access("no session bus"), Error::failure("disk full")}) {
    const std::string& text = error.message;
    SCOPED_TRACE(text);
    Fixture f;
    f.store->entries[kSession] = "zlv_kept";
    f.store->failing = error;
    // The get comes first: after a failed set the vault may answer from the token it holds, not
    // with the store's error.
    for (auto [command, args] :
         {std::pair{"token_get", Json::object()}, std::pair{"token_set", testing::token("zlv_new")},
          std::pair{"token_clear", Json::object()}}) {
      auto got = call(f.registry, command, args);
      ASSERT_FALSE(got.has_value()) << command;
      EXPECT_EQ(got.error(), text) << command;
    }
    EXPECT_EQ(f.store->entries.at(kSession), "zlv_kept");
  }
}

// Without a keyring the session lasts the run: a reloaded page finds the token the
// store could not keep, until it is cleared or a store that works again keeps one.
TEST(MemoryVault, ATokenTheStoreCouldNotKeepIsHeldForTheRun) {
  const Error error = Error::access("no session bus");
  const std::string access = error.message;
  Fixture f;
  f.store->failing = error;
  check(call(f.registry, "token_set", testing::token("zlv_held")), fails({access}), "set");
  // The store still fails, so this answer can only come from the token held by the vault.
  check(call(f.registry, "token_get", {}), answers("zlv_held"), "get held");
  check(call(f.registry, "token_set", testing::token("ZLV_bad")), testing::kInvalid, "refused");
  check(call(f.registry, "token_get", {}), answers("zlv_held"), "still held");
  // The clear reports the store's error but still drops the held token.
  check(call(f.registry, "token_clear", {}), fails({access}), "clear");
  // An error rather than null: with nothing held, the read reaches the store, which still fails.
  check(call(f.registry, "token_get", {}), fails({access}), "gone after clear");

  check(call(f.registry, "token_set", testing::token("zlv_again")), fails({access}), "set again");
  f.store->failing.reset();
  check(call(f.registry, "token_set", testing::token("zlv_kept")), answers(nullptr), "kept");
  // Had the earlier held token survived the successful write, this would answer "zlv_again".
  check(call(f.registry, "token_get", {}), answers("zlv_kept"), "from the store");
  EXPECT_EQ(f.store->entries.at(kSession), "zlv_kept");
}

// A refused token or malformed arguments are answered before the store is reached.
TEST(MemoryVault, RefusedSetNeverReachesTheStore) {
  Fixture f;
  // With the store failing, a command that reached it would answer "no session bus"; the refusal
  // texts below show that the checks came first.
  f.store->failing = Error::access("no session bus");
  check(call(f.registry, "token_set", testing::token("ZLV_abcd")), testing::kInvalid, "set");
  check(call(f.registry, "token_set", Json::object()), testing::kInvalidArgs, "set");
}

}  // namespace
}  // namespace zelvo::vault
