// The command-line switches handled before any window or single-instance claim.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelvo::platform::switches {

// The exit status when this launch asked for --install, --uninstall, --version or
// --help (or misused them); nullopt when the host is to run.
std::optional<int> handle(const std::vector<std::string>& args);  // program first

}  // namespace zelvo::platform::switches
