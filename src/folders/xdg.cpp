// The folders on Linux: the XDG base directories and the account database.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "folders/folders.hpp"
#include "text/text.hpp"

namespace zelvo::folders {
namespace {

constexpr std::string_view kProgram = "zelvo";

// Takes getenv's result as it is: null for an unset variable fails here, so callers fall through
// to their default.
bool absolute(const char* v) { return v && v[0] == '/'; }

}  // namespace

std::expected<fs::path, std::string> home() {
  if (const char* h = std::getenv("HOME"); absolute(h)) return fs::path(h);
  // getpwuid gives null when the user id has no account entry, and its record is shared static
  // storage, so the path copies the name at once.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && absolute(pw->pw_dir))
    return fs::path(pw->pw_dir);
  return std::unexpected(std::string("cannot find the home folder: HOME is not an absolute path"));
}

// home() is asked only when the variable does not serve, so an absolute value works even without a
// home folder.
std::expected<fs::path, std::string> xdg_base(const char* variable, std::string_view fallback) {
  if (const char* v = std::getenv(variable); absolute(v)) return fs::path(v);
  auto h = home();
  if (!h) return std::unexpected(h.error());
  // The fallback must be relative: joining an absolute path would discard the home part.
  return *h / fallback;
}

std::expected<fs::path, std::string> runtime_dir(std::string_view app_id) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); absolute(xdg)) return fs::path(xdg);
  const char* tmp = std::getenv("TMPDIR");
  // The user id keeps users apart in a shared /tmp: "app" for user 1000 gives /tmp/app-1000.
  const fs::path dir = fs::path(absolute(tmp) ? tmp : "/tmp") /
                       (std::string(app_id) + "-" + std::to_string(::getuid()));
  // An existing folder is normal after the first run but proves nothing about its owner or mode,
  // so both cases go through the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(dir.string() + ": " + text::errno_text());
  struct stat st {};
  // lstat looks at a symbolic link itself, which then fails the directory test; stat would judge
  // its target instead. A mode of 0750 leaves 050 under the 077 mask and is refused.
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected(dir.string() + ": " + text::errno_text());
  // Someone else's folder, or one others can enter, would let them pose as us.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::unexpected("runtime folder is not private to this user: " + dir.string());
  return dir;
}

std::expected<AppFolders, std::string> app_folders(std::string_view app_id) {
  auto data = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected(data.error());
  auto cache = xdg_base("XDG_CACHE_HOME", ".cache");
  if (!cache) return std::unexpected(cache.error());
  // Resolved last because it may create a folder: a failure above leaves nothing behind.
  auto runtime = runtime_dir(app_id);
  if (!runtime) return std::unexpected(runtime.error());
  return AppFolders{*data / app_id, *cache / app_id, std::move(*runtime)};
}

std::expected<InstallLayout, std::string> install_layout(std::string_view app_id) {
  // The link below hangs off the home itself, so this must succeed even when both XDG variables
  // are absolute.
  auto h = home();
  if (!h) return std::unexpected(h.error());
  auto data_home = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!data_home) return std::unexpected(data_home.error());
  auto cache_home = xdg_base("XDG_CACHE_HOME", ".cache");
  if (!cache_home) return std::unexpected(cache_home.error());
  InstallLayout l;
  l.data = *data_home / app_id;
  l.versions = l.data / "versions";
  l.link = *h / ".local" / "bin" / kProgram;
  l.applications = *data_home / "applications";
  l.icons = *data_home / "icons" / "hicolor";
  l.cache = *cache_home / app_id;
  return l;
}

// The version must be a relative name, since an absolute one would replace the versions folder in
// the join.
fs::path program_path(const InstallLayout& layout, std::string_view version) {
  return layout.versions / version / kProgram;
}

}  // namespace zelvo::folders
