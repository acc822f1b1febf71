// The session token's credential store on Windows: one generic credential in the
// user's Credential Manager (CredWriteW, CredReadW, CredDeleteW), target
// "session." + service, user name the account, the secret as UTF-16LE.
#pragma once

#include <cstddef>

#include "vault/vault.hpp"

namespace zelvo::win32 {

// The Windows SDK's largest credential secret (CRED_MAX_CREDENTIAL_BLOB_SIZE is 5 × 512
// there; mingw-w64 10's header says 512).
inline constexpr std::size_t kMaxBlob = 5 * 512;

class CredentialStore final : public vault::CredentialStore {
 public:
  // Answers before each call returns: the calls are synchronous and quick.
  void read(std::string_view service, std::string_view account,
            vault::Done<std::optional<vault::Secret>> done) override;
  void write(std::string_view service, std::string_view account, vault::Secret secret,
             vault::Done<void> done) override;
  void remove(std::string_view service, std::string_view account,
              vault::Done<void> done) override;
};

// The store's description of a failed call: "Couldn't access platform secure storage: "
// for a missing logon session, "Platform secure storage failure: " otherwise, followed
// by the error's name or number.
vault::Error describe_failure(unsigned long code);

}  // namespace zelvo::win32
