// The command-line switches handled before any window or single-instance claim.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vault/vault.hpp"

namespace zelvo::linux_switches {

// Makes the credential store that --uninstall --purge clears, its item named `label`;
// it answers on a GLib main loop, which the purge runs until it has.
using StoreFactory = std::function<std::shared_ptr<vault::CredentialStore>(std::string label)>;

// The exit status when this launch asked for --install, --uninstall, --version or
// --help (or misused them); nullopt when the host is to run. `args`: program first.
std::optional<int> handle(const std::vector<std::string>& args, const StoreFactory& store);

}  // namespace zelvo::linux_switches
