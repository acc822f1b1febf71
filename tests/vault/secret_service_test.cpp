// Runs only inside tests/vault/with-keyring.sh: a private D-Bus session with its own
// gnome-keyring, so the user's real keyring is never touched.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "linux/secret_store.hpp"
#include "manifest/manifest.hpp"
#include "vault/scenarios.hpp"

namespace zelvo::vault {
namespace {

using testing::answers;
using testing::call;
using testing::check;
using testing::fails;

// Serves as the service attribute and also as the expected schema name. Attribute tables keep this
// pointer without copying it, which works because the string has static storage.
constexpr const char* kService = "gg.zelvo.desktop";
const manifest::PermissionSet kNoGrants{"main", {}};

// The registry and vault are new for each Fixture, but the keyring behind them is shared by the
// whole process. Items left by an earlier test are still there, so a test that needs an empty
// vault must clear it first.
struct Fixture {
  bridge::Registry registry{kNoGrants};
  Fixture() {
    auto store = std::make_shared<secret::SecretServiceStore>("Zelvo session token");
    add_commands(registry, std::make_shared<Vault>(store, kService));
  }
};

// The caller owns the returned reference and releases it through g_autoptr. The check is non-fatal
// because gtest's ASSERT macros cannot be used in a function that returns a value.
SecretService* service() {
  g_autoptr(GError) error = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  EXPECT_NE(s, nullptr) << (error ? error->message : "");
  return s;
}

// The table has no destroy functions because its keys and values are static strings; the caller
// releases only the table.
GHashTable* session_attributes() {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(kService));
  g_hash_table_insert(t, const_cast<char*>("account"), const_cast<char*>("session"));
  return t;
}

// The search hands over both the list and a reference to each item, so both are released. An empty
// GList is a null pointer, for which unique_ptr does not call the deleter.
struct ItemsFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using Items = std::unique_ptr<GList, ItemsFree>;

// Every item with the session entry's attributes, secrets loaded.
Items session_items() {
  g_autoptr(SecretService) s = service();
  g_autoptr(GHashTable) attributes = session_attributes();
  g_autoptr(GError) error = nullptr;
  // The null schema makes the search match on attributes alone, so items written without our
  // schema are found too. SECRET_SEARCH_ALL matters for the counts below: without it a duplicate
  // would go unseen.
  Items items(secret_service_search_sync(
      s, nullptr, attributes,
      SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error));
  // The message is evaluated only when the check fails, so a null error is not dereferenced on
  // success.
  EXPECT_EQ(error, nullptr) << error->message;
  return items;
}

// Writes the entry as another program might: raw bytes, with or without our schema.
void store_raw(std::string_view bytes, const SecretSchema* schema) {
  g_autoptr(SecretService) s = service();
  g_autoptr(GHashTable) attributes = session_attributes();
  g_autoptr(SecretValue) value =
      secret_value_new(bytes.data(), gssize(bytes.size()), "application/octet-stream");
  g_autoptr(GError) error = nullptr;
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(secret_service_store_sync(s, schema, attributes, SECRET_COLLECTION_DEFAULT, "other",
                                        value, nullptr, &error))
      << error->message;
}

// Instantiated cases run under the Table/ prefix, which keeps them apart from the plain TEST cases
// below that use the same suite name.
class SecretServiceVault : public ::testing::TestWithParam<testing::Scenario> {};

TEST_P(SecretServiceVault, Scenario) {
  Fixture f;
  testing::run(f.registry, GetParam());
}

// Scenario names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, SecretServiceVault, ::testing::ValuesIn(testing::scenarios()),
                         [](const auto& info) { return info.param.name; });

TEST(SecretServiceVault, EntryIsOneLabelledTextItemInTheDefaultCollection) {
  Fixture f;
  check(call(f.registry, "token_set", testing::token("zlv_first")), answers(nullptr), "set");
  check(call(f.registry, "token_set", testing::token("zlv_\xC3\xA9t\xC3\xA9")), answers(nullptr),
        "set");
  // Two writes must leave one item: the second replaces the first instead of adding a duplicate.
  auto items = session_items();
  ASSERT_EQ(g_list_length(items.get()), 1u);
  // Borrowed from the list, so it is valid only while items is alive.
  auto* item = SECRET_ITEM(items->data);

  g_autofree gchar* label = secret_item_get_label(item);
  EXPECT_STREQ(label, "Zelvo session token");
  g_autofree gchar* schema = secret_item_get_schema_name(item);
  EXPECT_STREQ(schema, kService);

  g_autoptr(SecretService) s = service();
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
      s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  std::string collection_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
  // The added slash stops a mere name prefix from matching: an item under ".../login2/" would
  // otherwise pass for the collection ".../login".
  EXPECT_TRUE(std::string(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)))
                  .starts_with(collection_path + "/"));

  g_autoptr(SecretValue) value = secret_item_get_secret(item);
  ASSERT_NE(value, nullptr);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // The length comes from the secret value, so the comparison covers all 9 bytes: four for the
  // prefix, two for each accented letter and one for the t.
  EXPECT_EQ(std::string(bytes, length), "zlv_\xC3\xA9t\xC3\xA9");
  EXPECT_STREQ(secret_value_get_content_type(value), "text/plain");
}

// Whoever wrote it, an undecodable secret fails reading; a new token replaces it and
// clearing removes it.
TEST(SecretServiceVault, UndecodableItemFailsReadingUntilReplacedOrCleared) {
  // Zero initialisation leaves the attribute after the last one with a null name, which is how
  // libsecret finds the end of the list.
  SecretSchema ours{};
  ours.name = kService;
  ours.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  ours.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  // The casts give both entries one type, which the braced list needs. Both kinds of foreign item
  // must behave alike.
  for (const SecretSchema* schema :
       {static_cast<const SecretSchema*>(nullptr), static_cast<const SecretSchema*>(&ours)}) {
    SCOPED_TRACE(schema ? "our schema" : "no schema");
    Fixture f;
    // Removes whatever an earlier test or the previous pass left behind.
    check(call(f.registry, "token_clear", {}), answers(nullptr), "clear");
    store_raw("abc", schema);  // not validated on reading
    check(call(f.registry, "token_get", {}), answers("abc"), "get");
    store_raw("zlv_\xFF\xFE", schema);
    check(call(f.registry, "token_get", {}), fails({"Data is not UTF-8 encoded"}), "get");
    check(call(f.registry, "token_set", testing::token("zlv_new")), answers(nullptr), "set");
    check(call(f.registry, "token_get", {}), answers("zlv_new"), "get");
    // Counts by attributes alone, so an item stored without our schema would show up here if the
    // new token had been added beside it.
    EXPECT_EQ(g_list_length(session_items().get()), 1u);

    // An overlong form that does not decode; clearing has to work without a readable secret.
    store_raw("\xC0\x80", schema);
    check(call(f.registry, "token_clear", {}), answers(nullptr), "clear");
    check(call(f.registry, "token_get", {}), answers(nullptr), "get");
    EXPECT_EQ(session_items(), nullptr);
  }
}

// A keyring that is locked and cannot be unlocked (no prompter without a display)
// is an unreachable store: nothing is read, written or reported as deleted. Locking
// is for the rest of the process, so this runs as a test of its own.
TEST(LockedKeyring, EveryCommandAnswersTheAccessError) {
  if (!std::getenv("ZELVO_LOCK_KEYRING")) GTEST_SKIP() << "locks the keyring; run on its own";
  Fixture f;
  // Stored while the collection is still unlocked, so there is an entry for the refused clear to
  // leave in place.
  check(call(f.registry, "token_set", testing::token("zlv_kept")), answers(nullptr), "set");

  g_autoptr(SecretService) s = service();
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
      s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  // A one-node list on the stack that borrows the collection; it must not be freed as a GList.
  GList one = {collection, nullptr, nullptr};
  // The return value is the number of objects locked, so 1 confirms that the collection really is
  // locked before the commands run.
  ASSERT_EQ(secret_service_lock_sync(s, &one, nullptr, nullptr, &error), 1);

  const auto access = fails({"Couldn't access platform secure storage: "});
  // Reading has to come before the set: the vault holds a token the store could not keep, and a
  // later get would answer with it instead of the error.
  check(call(f.registry, "token_get", {}), access, "get");
  check(call(f.registry, "token_set", testing::token("zlv_new")), access, "set");
  check(call(f.registry, "token_clear", {}), access, "clear");
  EXPECT_EQ(g_list_length(session_items().get()), 1u);
}

}  // namespace
}  // namespace zelvo::vault

int main(int argc, char** argv) {
  // Stops before any test can reach a keyring. Status 2 differs from the 1 that RUN_ALL_TESTS
  // returns for failed tests.
  if (!std::getenv("ZELVO_PRIVATE_KEYRING")) {
    std::fputs("run this test through tests/vault/with-keyring.sh (a private keyring)\n", stderr);
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  // The store answers on the main loop.
  zelvo::vault::testing::pump = [] { g_main_context_iteration(nullptr, TRUE); };
  // Handles everything already pending without blocking, so a second reply to the same command is
  // counted before call checks that there was exactly one.
  zelvo::vault::testing::pump_briefly = [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  };
  return RUN_ALL_TESTS();
}
