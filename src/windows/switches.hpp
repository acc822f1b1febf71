// The command-line switches on Windows, handled before anything else starts: --version
// and --help. Installing and removing the program are the Windows installer's, so
// --install, --update, --uninstall and --purge answer that they are not built here.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelvo::win32 {

// The exit status when this launch's arguments (program first) asked for a switch.
std::optional<int> handle_switches(const std::vector<std::string>& args);

}  // namespace zelvo::win32
