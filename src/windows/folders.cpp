/*
 * Works out an application's per-user paths and checks that a folder can be used. user_folders
 * only computes paths: data and runtime are the same folder, and the cache lies inside it. Folders
 * get created when prepare_folder is called with a path, and both functions return failures as
 * text.
 */
#include "windows/folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <fstream>
#include <memory>
#include <system_error>

#include "windows/wide.hpp"

namespace zelvo::win32 {

std::expected<platform::Folders, std::string> user_folders(std::string_view app_id) {
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &raw);
  // Takes ownership before the check, so the failing path frees the string too; CoTaskMemFree
  // accepts null.
  std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> owned(raw, &::CoTaskMemFree);
  if (FAILED(hr) || !raw)
    return std::unexpected("no local application data folder: " +
                           error_text(static_cast<DWORD>(hr)));
  auto name = widen(app_id);
  if (!name) return std::unexpected(std::string("the application identifier is not UTF-8"));
  const std::filesystem::path base = std::filesystem::path(raw) / *name;
  platform::Folders f;
  f.data = base;
  f.cache = base / L"cache";
  // The instance guard is a named mutex; nothing lives in a runtime folder.
  f.runtime = base;
  return f;
}

std::expected<void, std::string> prepare_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  // A folder that already exists is not an error here.
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return std::unexpected("cannot create " + narrow(dir.native()) + ": " + ec.message());
  // A file made and removed again shows that the folder takes writes.
  const auto probe = dir / L".zelvo-write-check";
  // CREATE_ALWAYS overwrites a leftover probe, and FILE_FLAG_DELETE_ON_CLOSE makes closing the
  // handle the removal.
  HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return std::unexpected("cannot write in " + narrow(dir.native()) + ": " +
                           error_text(::GetLastError()));
  ::CloseHandle(h);
  return {};
}

}  // namespace zelvo::win32
