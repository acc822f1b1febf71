// Where the app's files live for one user, resolved in one place: the base folders
// (data, cache, runtime) and the per-user install's layout (the versions folder, the
// link on PATH, the desktop entry's and icons' folders). The host, the updater and the
// installer all ask here, so they always agree on where the app lives. Nothing is
// created here but the private runtime folder a missing XDG_RUNTIME_DIR calls for.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelvo::folders {

namespace fs = std::filesystem;

// The user's home: HOME when it is an absolute path, else the account's own.
std::expected<fs::path, std::string> home();

// One base folder after the XDG base directories: the variable's value when it is an
// absolute path (relative values are ignored, as those rules say), else home/`fallback`.
std::expected<fs::path, std::string> xdg_base(const char* variable, std::string_view fallback);

// The folder for the single-instance lock and socket: XDG_RUNTIME_DIR when absolute,
// else <TMPDIR or /tmp>/<app_id>-<uid>, made private to the user (and refused when
// someone else owns it or others may enter it).
std::expected<fs::path, std::string> runtime_dir(std::string_view app_id);

// The application's per-user folders.
struct AppFolders {
  fs::path data;     // <data home>/<app_id>: web view profile, the relay's cookies
  fs::path cache;    // <cache home>/<app_id>: web view cache
  fs::path runtime;  // single-instance lock and socket
};
std::expected<AppFolders, std::string> app_folders(std::string_view app_id);

// Where a per-user install and the user's data live.
struct InstallLayout {
  fs::path versions;      // <data home>/<app_id>/versions
  fs::path link;          // ~/.local/bin/zelvo
  fs::path applications;  // <data home>/applications
  fs::path icons;         // <data home>/icons/hicolor
  fs::path data;          // <data home>/<app_id>: web view profile, cookies, versions
  fs::path cache;         // <cache home>/<app_id>
};
std::expected<InstallLayout, std::string> install_layout(std::string_view app_id);

// versions/<version>/zelvo: where the program of one version lives.
fs::path program_path(const InstallLayout& layout, std::string_view version);

}  // namespace zelvo::folders
