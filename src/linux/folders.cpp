/*
 * Works out where the app keeps its data, cache and runtime files: user_folders takes two of them
 * from xdg_base and the third from posix::runtime_dir, and gives up at the first that fails.
 */
#include "linux/folders.hpp"

#include <cstdlib>

#include "linux/instance_channel.hpp"

namespace zelvo::platform::xdg {

std::expected<std::filesystem::path, std::string> xdg_base(const char* variable,
                                                           std::string_view fallback) {
  // An empty value fails the slash test too, so it leads to HOME like an unset one.
  if (const char* v = std::getenv(variable); v && v[0] == '/') return std::filesystem::path(v);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/')
    return std::unexpected(std::string("no home folder (HOME is not an absolute path)"));
  return std::filesystem::path(home) / std::string(fallback);
}

std::expected<Folders, std::string> user_folders(std::string_view app_id) {
  Folders f;
  auto data = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected(data.error());
  auto cache = xdg_base("XDG_CACHE_HOME", ".cache");
  if (!cache) return std::unexpected(cache.error());
  // The app id goes into this call, so nothing is appended to the result below.
  auto runtime = posix::runtime_dir(std::string(app_id));
  if (!runtime) return std::unexpected(runtime.error());
  f.data = *data / std::string(app_id);
  f.cache = *cache / std::string(app_id);
  f.runtime = std::move(*runtime);
  return f;
}

}  // namespace zelvo::platform::xdg
