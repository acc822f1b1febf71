/*
 * Keeps secrets as generic credentials of the Windows user, one system call per operation. Each
 * operation first turns service and account into wide names, and a failed conversion ends it
 * before the system is asked. The secret crosses the vault codec on its way in and out, so the
 * store holds UTF-16LE. The outcome goes to `done` exactly once, before the method returns. System
 * errors pass through describe_failure, except a missing entry, which is a normal outcome for
 * reading and removing.
 */
#include "windows/credential_store.hpp"

#include <windows.h>
#include <wincred.h>

#include <cstring>
#include <memory>
#include <string>

#include "windows/wide.hpp"

namespace zelvo::win32 {
namespace {

// Null for a code outside the list tells describe_failure to print the number instead.
const char* error_name(DWORD code) {
  switch (code) {
    case ERROR_NO_SUCH_LOGON_SESSION: return "ERROR_NO_SUCH_LOGON_SESSION";
    case ERROR_NOT_FOUND: return "ERROR_NOT_FOUND";
    case ERROR_INVALID_PARAMETER: return "ERROR_INVALID_PARAMETER";
    case ERROR_INVALID_FLAGS: return "ERROR_INVALID_FLAGS";
    case ERROR_BAD_USERNAME: return "ERROR_BAD_USERNAME";
    case ERROR_NOT_ENOUGH_MEMORY: return "ERROR_NOT_ENOUGH_MEMORY";
    case ERROR_OUTOFMEMORY: return "ERROR_OUTOFMEMORY";
    case ERROR_ACCESS_DENIED: return "ERROR_ACCESS_DENIED";
    case ERROR_NO_SUCH_PACKAGE: return "ERROR_NO_SUCH_PACKAGE";
    case ERROR_INVALID_ACCOUNT_NAME: return "ERROR_INVALID_ACCOUNT_NAME";
    default: return nullptr;
  }
}

struct CredFreer {
  void operator()(CREDENTIALW* c) const { ::CredFree(c); }
};

struct Names {
  std::wstring target;
  std::wstring user;
};

// Reading and removing look up by target alone; the user name is only stored along by write.
std::expected<Names, vault::Error> names(std::string_view service, std::string_view account) {
  const auto entry = vault::codec::windows_entry(service, account);
  auto target = widen(entry.target_name);
  auto user = widen(entry.user_name);
  if (!target || !user) return std::unexpected(vault::Error::failure("the entry's name is not UTF-8"));
  return Names{std::move(*target), std::move(*user)};
}

}  // namespace

// Code 5 becomes a failure reading "ERROR_ACCESS_DENIED", while the unlisted 1234 becomes one
// reading "1234".
vault::Error describe_failure(unsigned long code) {
  const char* name = error_name(code);
  const std::string what = name ? name : std::to_string(code);
  if (code == ERROR_NO_SUCH_LOGON_SESSION) return vault::Error::access(what);
  return vault::Error::failure(what);
}

void CredentialStore::read(std::string_view service, std::string_view account,
                           vault::Done<std::optional<vault::Secret>> done) {
  auto n = names(service, account);
  if (!n) return done(std::unexpected(n.error()));
  CREDENTIALW* raw = nullptr;
  if (!::CredReadW(n->target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
    const DWORD code = ::GetLastError();
    // No entry is an answer, not an error: the caller gets an empty optional.
    if (code == ERROR_NOT_FOUND) return done(std::optional<vault::Secret>());
    return done(std::unexpected(describe_failure(code)));
  }
  // From here CredFree runs on each way out, the failed decoding included.
  std::unique_ptr<CREDENTIALW, CredFreer> cred(raw);
  // Our copy of the stored bytes, zeroed when it goes; the system's own buffer too.
  vault::Secret stored(static_cast<std::size_t>(cred->CredentialBlobSize));
  // An empty credential may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (cred->CredentialBlobSize)
    std::memcpy(stored.data(), cred->CredentialBlob, cred->CredentialBlobSize);
  // This has to precede the release by `cred`, and unlike a plain memset it cannot be optimised
  // away.
  if (cred->CredentialBlob) ::SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
  auto text = vault::codec::decode_utf16le(stored.bytes());
  if (!text) return done(std::unexpected(vault::Error::not_utf8()));
  done(std::optional<vault::Secret>(std::move(*text)));
}

void CredentialStore::write(std::string_view service, std::string_view account,
                            vault::Secret secret, vault::Done<void> done) {
  auto n = names(service, account);
  if (!n) return done(std::unexpected(n.error()));
  auto blob = vault::codec::encode_utf16le(secret.view());
  if (!blob) return done(std::unexpected(vault::Error::failure(blob.error())));
  // The limit counts encoded bytes, 5 × 512 = 2560: 1280 ASCII characters fit, 1281 make 2562
  // bytes and are refused.
  if (blob->size() > kMaxBlob)
    return done(std::unexpected(vault::Error::failure("the secret is larger than " +
                                                      std::to_string(kMaxBlob) + " bytes")));
  std::wstring comment = L"Zelvo session token";
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  // The structure only borrows these buffers, so the names, comment and blob must outlive
  // CredWriteW.
  cred.TargetName = n->target.data();
  cred.UserName = n->user.data();
  cred.Comment = comment.data();
  cred.CredentialBlobSize = static_cast<DWORD>(blob->size());
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob->data());
  cred.Persist = CRED_PERSIST_ENTERPRISE;
  // With flags 0, an existing credential of the same target and type is replaced.
  if (!::CredWriteW(&cred, 0)) return done(std::unexpected(describe_failure(::GetLastError())));
  done({});
}

void CredentialStore::remove(std::string_view service, std::string_view account,
                             vault::Done<void> done) {
  auto n = names(service, account);
  if (!n) return done(std::unexpected(n.error()));
  if (!::CredDeleteW(n->target.c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD code = ::GetLastError();
    // An entry already gone counts as removed, so removing twice succeeds.
    if (code != ERROR_NOT_FOUND) return done(std::unexpected(describe_failure(code)));
  }
  done({});
}

}  // namespace zelvo::win32
