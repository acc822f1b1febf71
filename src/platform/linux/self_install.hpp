// The per-user install of the one executable: `zelvo --install` copies this program to
// $XDG_DATA_HOME/<app id>/versions/<version>/zelvo and points ~/.local/bin/zelvo at it
// (a new link renamed over the old one); with --update it also keeps only one previous
// version and starts the installed program.
#pragma once

#include <string>
#include <vector>

namespace zelvo::platform::linux_update {

// True when the arguments ask for an install; `status` is then the exit status.
bool handle_install_switches(const std::vector<std::string>& args, const std::string& app_id,
                             const std::string& version, int& status);

}  // namespace zelvo::platform::linux_update
