// The host's per-user folders under the XDG base directories.
#pragma once

#include <expected>
#include <string>

namespace zelvo::platform::gtk {

// Creates `dir` (and its parents, mode 0700) and makes sure a file can be written in
// it. On failure, the reason names the step and the system's own cause (a read-only
// file system, a full disk, a missing or unwritable parent).
std::expected<void, std::string> prepare_writable_dir(const std::string& dir);

}  // namespace zelvo::platform::gtk
