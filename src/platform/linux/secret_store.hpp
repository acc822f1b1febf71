// The credential store on the user's Secret Service (libsecret, over the session
// bus). The entry is one item in the default collection with the attributes
// service and account, stored under a schema named after the service; its secret
// is UTF-8 text. Every call is synchronous and may block on a keyring prompt.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "vault/vault.hpp"

namespace zelvo::platform::secret {

class SecretServiceStore : public vault::CredentialStore {
 public:
  // `label` names the item in keyring managers; it is never read back.
  explicit SecretServiceStore(std::string label) : label_(std::move(label)) {}

  std::expected<std::unique_ptr<vault::CredentialEntry>, std::string> open(
      std::string_view service, std::string_view account) override;

 private:
  std::string label_;
};

}  // namespace zelvo::platform::secret
