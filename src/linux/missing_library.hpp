// What a user reads when the per-user file cannot start because a library it needs is
// not installed: the library by name, and the command that installs it on this
// distribution (read from os-release), or on each family when the distribution is
// not known.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvo::posix {

// For the dynamic loader's error ("libsodium.so.23: cannot open shared object file:
// No such file or directory"), the lines to print; nullopt when the error is not a
// missing library this program needs. `os_release` is the text of /etc/os-release.
std::optional<std::string> missing_library_text(std::string_view loader_error,
                                                std::string_view os_release);

}  // namespace zelvo::posix
