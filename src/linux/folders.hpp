// The user's folders after the XDG base directories: the one place this host reads
// XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/backends.hpp"

namespace zelvo::platform::xdg {

// One XDG base folder: the variable's value when it is an absolute path (the
// XDG base directory rules say to ignore relative ones), else $HOME followed by `fallback`.
std::expected<std::filesystem::path, std::string> xdg_base(const char* variable,
                                                           std::string_view fallback);

// `<data home>/<app_id>` and `<cache home>/<app_id>` (not created here), and the
// runtime folder that holds the single-instance lock and socket.
std::expected<Folders, std::string> user_folders(std::string_view app_id);

}  // namespace zelvo::platform::xdg
