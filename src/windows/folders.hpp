// The application's per-user folders on Windows, under the user's local application
// data (SHGetKnownFolderPath, FOLDERID_LocalAppData), named after the application
// identifier: the web view profile and the relay's cookies in it, the cache below it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/backends.hpp"

namespace zelvo::win32 {

std::expected<platform::Folders, std::string> user_folders(std::string_view app_id);

// Creates the folder and its parents and checks that a file can be written in it.
std::expected<void, std::string> prepare_folder(const std::filesystem::path& dir);

}  // namespace zelvo::win32
