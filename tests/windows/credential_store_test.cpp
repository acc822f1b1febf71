// The Credential Manager store under Wine: the entry's form, round trips, replacement,
// deletion, a secret another tool stored with an odd length, and the size limit.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vault/vault.hpp"
#include "windows/credential_store.hpp"
#include "windows/wide.hpp"

namespace {

using zelvo::vault::Secret;
using zelvo::win32::CredentialStore;

// A service name of its own per test program run, non-ASCII like a real one may be.
const std::string kService = "gg.zelvo.test.é" + std::to_string(::GetCurrentProcessId());

// The answer as one text: "absent", "= <secret>" or "error: <description>".
std::string read(CredentialStore& s) {
  // This text survives only if the store never calls back before read returns, which makes a
  // missing answer differ from an absent entry.
  std::string out = "no answer";
  s.read(kService, "session", [&](std::expected<std::optional<Secret>, zelvo::vault::Error> r) {
    if (!r)
      out = "error: " + r.error().message;
    else if (!*r)
      out = "absent";
    else
      out = "= " + std::string((*r)->view());
  });
  return out;
}

// The store must call back before its write returns: out is dereferenced straight away, and an
// empty optional there would be undefined behaviour. The helper for removal depends on the same
// thing.
std::expected<void, zelvo::vault::Error> write(CredentialStore& s, std::string_view text) {
  std::optional<std::expected<void, zelvo::vault::Error>> out;
  s.write(kService, "session", Secret(text), [&](std::expected<void, zelvo::vault::Error> r) { out = r; });
  return *out;
}

std::expected<void, zelvo::vault::Error> remove(CredentialStore& s) {
  std::optional<std::expected<void, zelvo::vault::Error>> out;
  s.remove(kService, "session", [&](std::expected<void, zelvo::vault::Error> r) { out = r; });
  return *out;
}

class CredentialStoreTest : public ::testing::Test {
 protected:
  // The tests share one service name and account, so an entry left behind would break the next
  // test that expects "absent". This also runs after a failed assertion, and the result is ignored
  // because the entry may already be gone.
  void TearDown() override { (void)remove(store); }
  CredentialStore store;
};

TEST_F(CredentialStoreTest, RoundTripReplaceAndDeleteTwice) {
  EXPECT_EQ(read(store), "absent");
  ASSERT_TRUE(write(store, "zlv_first été ✓"));
  EXPECT_EQ(read(store), "= zlv_first été ✓");
  // The second secret is shorter than the first, so bytes left over from the old value would show
  // up in the next read.
  ASSERT_TRUE(write(store, "zlv_second"));
  EXPECT_EQ(read(store), "= zlv_second");
  EXPECT_TRUE(remove(store));
  EXPECT_EQ(read(store), "absent");
  EXPECT_TRUE(remove(store)) << "deleting an absent entry succeeds";
}

// Reads the entry through the Windows API rather than the store, since a store that wrote and read
// the same wrong form would still pass a round trip. The target name is the account, a dot, then
// the service.
TEST_F(CredentialStoreTest, EntryHasTheDocumentedForm) {
  ASSERT_TRUE(write(store, "zlv_ab"));
  auto target = zelvo::win32::widen("session." + kService);
  CREDENTIALW* raw = nullptr;
  ASSERT_TRUE(::CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &raw)) << ::GetLastError();
  EXPECT_EQ(std::wstring(raw->UserName), L"session");
  EXPECT_EQ(raw->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(raw->AttributeCount, 0u);
  EXPECT_TRUE(raw->TargetAlias == nullptr || *raw->TargetAlias == L'\0');
  // UTF-16LE without a terminator: 2 bytes per code unit.
  ASSERT_EQ(raw->CredentialBlobSize, 12u);
  // The explicit length of 4 is needed because the text contains zero bytes; without it the string
  // would end after "z".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->CredentialBlob), 4),
            std::string("z\0l\0", 4));
  ::CredFree(raw);
}

TEST_F(CredentialStoreTest, OddLengthSecretFromAnotherToolIsNotUtf8) {
  auto target = zelvo::win32::widen("session." + kService);
  std::wstring user = L"session";
  // One whole UTF-16 unit for "z" and half of one for "l": three bytes cannot be divided into
  // 2-byte units, so the read must report an error instead of dropping the last byte.
  unsigned char blob[] = {'z', 0, 'l'};
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target->data();
  cred.UserName = user.data();
  cred.CredentialBlobSize = sizeof blob;
  cred.CredentialBlob = blob;
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(::CredWriteW(&cred, 0)) << ::GetLastError();
  EXPECT_EQ(read(store), "error: Data is not UTF-8 encoded");
}

TEST_F(CredentialStoreTest, SizeLimitIsTheWindowsValue) {
  // 1280 code units are 2560 bytes, the most a generic credential holds.
  ASSERT_TRUE(write(store, std::string(1280, 'a')));
  EXPECT_EQ(read(store), "= " + std::string(1280, 'a'));
  // One code unit more makes 2562 bytes, two over the limit. The error kind must be failure, not
  // access, and the earlier entry must still be readable.
  auto too_big = write(store, std::string(1281, 'b'));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind, zelvo::vault::Error::Kind::failure) << too_big.error().message;
  EXPECT_EQ(read(store), "= " + std::string(1280, 'a')) << "a refused write keeps the entry";
}

TEST_F(CredentialStoreTest, VaultOverTheStore) {
  auto shared = std::make_shared<CredentialStore>();
  zelvo::vault::Vault vault(shared, kService);
  std::optional<std::expected<void, zelvo::vault::Error>> set;
  // The bare prefix is accepted as a token, while the upper-case form below is refused with
  // "invalid token".
  vault.set("zlv_", [&](std::expected<void, zelvo::vault::Error> r) { set = r; });
  ASSERT_TRUE(set && *set);
  std::optional<std::string> got;
  vault.get([&](std::expected<std::optional<Secret>, zelvo::vault::Error> r) {
    // A failed ASSERT here leaves only the lambda, not the test. got then stays empty and the
    // comparison after the call fails.
    ASSERT_TRUE(r && *r);
    got = std::string((*r)->view());
  });
  EXPECT_EQ(got, "zlv_");
  vault.set("ZLV_upper", [&](std::expected<void, zelvo::vault::Error> r) { set = r; });
  // set still holds the first call's success, so this also fails if the second call never answers.
  ASSERT_FALSE(*set);
  EXPECT_EQ(set->error().message, "invalid token");
}

// The access kind has its own opening words, "Couldn't access", and other failures use "failure".
// A code with a known name is shown by that name; 4242 has none here, so the number itself is
// printed.
TEST(CredentialFailure, Descriptions) {
  EXPECT_EQ(zelvo::win32::describe_failure(ERROR_NO_SUCH_LOGON_SESSION).message,
            "Couldn't access platform secure storage: ERROR_NO_SUCH_LOGON_SESSION");
  EXPECT_EQ(zelvo::win32::describe_failure(ERROR_NO_SUCH_LOGON_SESSION).kind,
            zelvo::vault::Error::Kind::access);
  EXPECT_EQ(zelvo::win32::describe_failure(ERROR_INVALID_FLAGS).message,
            "Platform secure storage failure: ERROR_INVALID_FLAGS");
  EXPECT_EQ(zelvo::win32::describe_failure(4242).message, "Platform secure storage failure: 4242");
}

}  // namespace
