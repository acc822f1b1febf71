// The app's per-user folders on Windows, after the system's known folders
// (SHGetKnownFolderPath): the data, the web view profile, the relay's cookies and the
// cache under the user's local application data, named after the application
// identifier. The XDG variables mean nothing here; where the header's functions ask
// for them, the local application data answers.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "folders/folders.hpp"

namespace zelvo::folders {
namespace {

constexpr std::string_view kProgram = "zelvo.exe";

std::expected<fs::path, std::string> known(REFKNOWNFOLDERID id, const char* what) {
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owned(raw, &::CoTaskMemFree);
  if (FAILED(hr) || !raw)
    return std::unexpected(std::string("cannot find the ") + what + " folder (error " +
                           std::to_string(static_cast<unsigned long>(hr)) + ")");
  return fs::path(raw);
}

}  // namespace

std::expected<fs::path, std::string> home() { return known(FOLDERID_Profile, "user's profile"); }

std::expected<fs::path, std::string> xdg_base(const char*, std::string_view) {
  return known(FOLDERID_LocalAppData, "local application data");
}

// The instance guard is a named mutex: the folder only has to exist for the callers.
std::expected<fs::path, std::string> runtime_dir(std::string_view app_id) {
  auto local = known(FOLDERID_LocalAppData, "local application data");
  if (!local) return std::unexpected(local.error());
  return *local / fs::path(std::u8string(app_id.begin(), app_id.end()));
}

std::expected<AppFolders, std::string> app_folders(std::string_view app_id) {
  auto base = runtime_dir(app_id);
  if (!base) return std::unexpected(base.error());
  return AppFolders{*base, *base / "cache", *base};
}

// The installers own the program's place (under the user's Programs folder); the
// versions folder keeps the same shape as elsewhere for the updater.
std::expected<InstallLayout, std::string> install_layout(std::string_view app_id) {
  auto base = runtime_dir(app_id);
  if (!base) return std::unexpected(base.error());
  // The user's Programs folder is local application data's "Programs" by default; a
  // system that does not know the folder (Wine) gets that place, where the installers
  // put the program.
  auto programs = known(FOLDERID_UserProgramFiles, "user's programs");
  if (!programs) programs = base->parent_path() / "Programs";
  InstallLayout l;
  l.data = *base;
  l.versions = l.data / "versions";
  l.link = *programs / "Zelvo" / kProgram;
  l.applications = fs::path();
  l.icons = fs::path();
  l.cache = *base / "cache";
  return l;
}

fs::path program_path(const InstallLayout& layout, std::string_view version) {
  return layout.versions / fs::path(std::u8string(version.begin(), version.end())) / kProgram;
}

}  // namespace zelvo::folders
