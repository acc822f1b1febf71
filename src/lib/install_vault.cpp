#include <cstdlib>

#include "lib/host.hpp"
#include "platform/linux/secret_store.hpp"
#include "vault/vault.hpp"

namespace zelvo::lib {

// token_get, token_set and token_clear against the user's Secret Service, answered
// on the main loop when the keyring answers (or its time limit passes).
Status install_vault(Host& host) {
  auto limit = platform::secret::kDefaultLimit;
#ifdef ZELVO_TEST_BUILD
  // Host tests stand in a keyring that never answers; they need not wait a minute.
  if (const char* ms = std::getenv("ZELVO_TEST_KEYRING_LIMIT_MS"))
    limit = std::chrono::milliseconds(std::strtol(ms, nullptr, 10));
#endif
  auto store = std::make_shared<platform::secret::SecretServiceStore>(
      host.manifest.identity.product + " session token", limit);
  auto vault = std::make_shared<vault::Vault>(store, host.manifest.identity.app_id);
  vault::add_commands(host.registry, vault);
  return {};
}

}  // namespace zelvo::lib
