/*
 * Works out the data, cache and runtime folders of one application for the current user. The data
 * and cache bases come from an environment variable or a fallback under HOME, and the
 * application's folder is created inside each. The first failure ends the lookup with its reason.
 */
#include "platform/linux/folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/instance_channel.hpp"

namespace zelvo::platform::xdg {
namespace {

std::expected<std::filesystem::path, std::string> app_folder(const char* variable,
                                                             std::string_view fallback,
                                                             std::string_view app_id) {
  auto base = xdg_base(variable, fallback);
  if (!base) return base;
  std::error_code ec;
  // The error is not looked at here: if the base is still missing, the mkdir below fails and
  // reports it.
  std::filesystem::create_directories(*base, ec);
  auto dir = *base / std::string(app_id);
  // Only the application's own folder is given mode 0700 here; one that already exists keeps the
  // mode it has.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("could not create " + dir.string() + ": " + std::strerror(errno));
  return dir;
}

}  // namespace

std::expected<std::filesystem::path, std::string> xdg_base(const char* variable,
                                                           std::string_view fallback) {
  // A relative value counts as unset: XDG_CACHE_HOME=cache with HOME=/home/u gives /home/u/.cache.
  if (const char* v = std::getenv(variable); v && v[0] == '/') return std::filesystem::path(v);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/')
    return std::unexpected(std::string("no home folder (HOME is not an absolute path)"));
  return std::filesystem::path(home) / std::string(fallback);
}

std::expected<Folders, std::string> user_folders(std::string_view app_id) {
  Folders f;
  auto data = app_folder("XDG_DATA_HOME", ".local/share", app_id);
  if (!data) return std::unexpected(data.error());
  auto cache = app_folder("XDG_CACHE_HOME", ".cache", app_id);
  if (!cache) return std::unexpected(cache.error());
  auto runtime = posix::runtime_dir(std::string(app_id));
  if (!runtime) return std::unexpected(runtime.error());
  f.data = std::move(*data);
  f.cache = std::move(*cache);
  f.runtime = std::move(*runtime);
  return f;
}

}  // namespace zelvo::platform::xdg
