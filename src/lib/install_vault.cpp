#include "lib/host.hpp"
#include "platform/linux/secret_store.hpp"
#include "vault/vault.hpp"

namespace zelvo::lib {

// token_get, token_set and token_clear, served synchronously on the main thread
// against the user's Secret Service.
Status install_vault(Host& host) {
  auto store = std::make_shared<platform::secret::SecretServiceStore>(
      host.manifest.identity.product + " session token");
  auto vault = std::make_shared<vault::Vault>(store, host.manifest.identity.app_id);
  vault::add_commands(host.registry, vault);
  return {};
}

}  // namespace zelvo::lib
