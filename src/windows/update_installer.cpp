#include "windows/update_installer.hpp"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <vector>

namespace zelvo::windows_update {
namespace fs = std::filesystem;
namespace {

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

fs::path system_msiexec() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"msiexec.exe";
  return fs::path(dir) / L"msiexec.exe";
}

// ShellExecuteExW's own codes (hInstApp, 32 and below) as the system errors they mean.
DWORD from_shell_code(INT_PTR code) {
  switch (code) {
    case 0:
    case SE_ERR_OOM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_FNF:
      return ERROR_FILE_NOT_FOUND;
    case SE_ERR_PNF:
      return ERROR_PATH_NOT_FOUND;
    case SE_ERR_ACCESSDENIED:
      return ERROR_ACCESS_DENIED;
    case SE_ERR_SHARE:
      return ERROR_SHARING_VIOLATION;
    case SE_ERR_NOASSOC:
    case SE_ERR_ASSOCINCOMPLETE:
      return ERROR_NO_ASSOCIATION;
    case SE_ERR_DLLNOTFOUND:
      return ERROR_DLL_NOT_FOUND;
    default:
      return static_cast<DWORD>(code);
  }
}

}  // namespace

std::expected<Command, std::string> command_for(std::string_view bundle_type,
                                                const fs::path& folder, std::string_view version,
                                                const fs::path& msiexec) {
  // Names like "0.3.0-rc.1+b5" are safe file names; the version parser admits nothing else.
  const std::wstring v = fs::path(std::string(version)).wstring();
  Command c;
  if (bundle_type == "msi") {
    c.package = folder / (L"zelvo_" + v + L"_x64.msi");
    c.file = msiexec.empty() ? system_msiexec() : msiexec;
    // A path cannot hold a double quote, so quoting it is enough.
    c.parameters = L"/i \"" + c.package.wstring() + L"\" /passive ZELVO_RELAUNCH=1";
    return c;
  }
  if (bundle_type == "nsis") {
    c.package = folder / (L"zelvo_" + v + L"_x64-setup.exe");
    c.file = c.package;
    c.parameters = L"/P /UPDATE";
    return c;
  }
  return std::unexpected("updates are not installed for the package kind \"" +
                         std::string(bundle_type) + "\"");
}

std::string shell_error_text(std::uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_NO_ASSOCIATION:
    case ERROR_CANCELLED:
    case ERROR_DLL_NOT_FOUND: {
      wchar_t* text = nullptr;
      const DWORD n =
          FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                             FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
      std::wstring msg = n && text ? std::wstring(text, n) : std::wstring();
      if (text) LocalFree(text);
      while (!msg.empty() && (msg.back() == L'\r' || msg.back() == L'\n' || msg.back() == L' ' ||
                              msg.back() == L'.'))
        msg.pop_back();
      if (!msg.empty()) return narrow(msg);
      break;
    }
    default:
      break;
  }
  return "ShellExecuteW failed with code " + std::to_string(code);
}

std::expected<void, std::string> Installer::open(const fs::path& file,
                                                 const std::wstring& parameters,
                                                 const fs::path& folder) {
  // The next program must find no running instance, or it would hand itself over to
  // this one, which is about to end.
  if (o_.release_claim) o_.release_claim();
  const std::wstring f = file.wstring(), d = folder.wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Synchronous (this thread has no message loop for the shell to come back to), and
  // errors come back here instead of the shell's own dialog box.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = f.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = d.empty() ? nullptr : d.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return {};
  DWORD code = GetLastError();
  if (code == ERROR_SUCCESS) code = from_shell_code(reinterpret_cast<INT_PTR>(info.hInstApp));
  if (o_.claim) o_.claim();
  return std::unexpected(shell_error_text(code));
}

std::expected<void, std::string> Installer::install(const updater::Release& release,
                                                    updater::Download& file) {
  if (!file.dir) return std::unexpected(std::string("the downloaded update has no folder"));
  auto cmd = command_for(o_.bundle_type, file.dir->path(), release.version.str(), o_.msiexec);
  if (!cmd) return std::unexpected(cmd.error());
  // The shell picks the program by the file's extension, so the verified bytes take
  // their package's name, in the same private folder.
  std::error_code ec;
  fs::rename(file.file, cmd->package, ec);
  if (ec) return std::unexpected("could not prepare the installer: " + ec.message());
  file.file = cmd->package;
  auto started = open(cmd->file, cmd->parameters, file.dir->path());
  if (!started) return started;
  // The installer still needs its file after this process has ended.
  file.dir->keep();
  return {};
}

std::expected<void, std::string> Installer::restart() {
  std::vector<wchar_t> self(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return std::unexpected(shell_error_text(GetLastError()));
    if (n < self.size()) break;
    self.resize(self.size() * 2);
  }
  const fs::path program(self.data());
  return open(program, L"", program.parent_path());
}

void Installer::exit_now() {
  if (o_.at_exit) o_.at_exit();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace zelvo::windows_update
