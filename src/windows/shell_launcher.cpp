/*
 * Opens an address with the shell and reports the outcome through `done` before launch returns,
 * turning the shell's numeric refusals into text.
 */
#include "windows/shell_launcher.hpp"

#include <windows.h>
#include <shellapi.h>

#include "windows/wide.hpp"

namespace zelvo::win32 {

// Code 2 gives the system's text for a missing file; an unlisted one such as 27 is printed as a
// number.
std::string shell_error(long long code) {
  switch (code) {
    case 0:
    case SE_ERR_OOM: return error_text(ERROR_NOT_ENOUGH_MEMORY);
    case SE_ERR_FNF: return error_text(ERROR_FILE_NOT_FOUND);
    case SE_ERR_PNF: return error_text(ERROR_PATH_NOT_FOUND);
    case SE_ERR_ACCESSDENIED: return error_text(ERROR_ACCESS_DENIED);
    case SE_ERR_SHARE: return error_text(ERROR_SHARING_VIOLATION);
    case SE_ERR_NOASSOC: return error_text(ERROR_NO_ASSOCIATION);
    default: return "ShellExecuteW failed with code " + std::to_string(code);
  }
}

void ShellLauncher::launch(const std::string& uri, std::function<void(opener::Opened)> done) {
  auto wide = widen(uri);
  if (!wide) return done(std::unexpected("cannot open " + uri + ": the address is not UTF-8"));
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW's result is a status, not a real handle: values above 32 mean success.
  if (result <= 32) return done(std::unexpected(shell_error(result)));
  done({});
}

}  // namespace zelvo::win32
