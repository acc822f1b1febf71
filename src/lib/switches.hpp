// The command-line switches handled before any window or single-instance claim.
#pragma once

#include <optional>

namespace zelvo::lib {

// The exit status when this launch asked for --install, --uninstall, --version or
// --help (or misused them); nullopt when the host is to run.
std::optional<int> handle_switches(int argc, char** argv);

}  // namespace zelvo::lib
