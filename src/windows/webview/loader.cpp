/*
 * Looks for a WebView2 runtime new enough to use and passes environment creation on to its client
 * library. Both entry points call find_runtime, which builds a Runtime for one candidate at a
 * time, has judge check it and returns the first that passes. Fixed-version folders take their
 * version from the library file, registered ones from the folder's name. The reasons gathered
 * along the way reach direct callers of find_runtime; the entry points turn them into a plain
 * file-not-found HRESULT.
 */
#include "windows/webview/loader.hpp"

#include <windows.h>

#include "WebView2.h"
#include "windows/webview/com.hpp"

namespace zelvo::windows::webview2 {
namespace {

using com::narrow;

std::wstring client_dll_in(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

bool is_file(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A fixed-version folder carries its version in the client library's version block.
std::optional<std::wstring> file_version(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  // Rounds the byte size up to whole characters: 1001 bytes need 501 characters of 2 bytes, where
  // 500 would fall one byte short.
  std::wstring block(size / sizeof(wchar_t) + 1, L'\0');
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return std::nullopt;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info ||
      len < sizeof(VS_FIXEDFILEINFO))
    return std::nullopt;
  // Each 32-bit half holds two numbers, the high word first: 144 and 0 give "144.0", then 3719 and
  // 77 give ".3719.77".
  return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." +
         std::to_wstring(LOWORD(info->dwFileVersionMS)) + L"." +
         std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." +
         std::to_wstring(LOWORD(info->dwFileVersionLS));
}

std::optional<std::wstring> registered_folder(HKEY root) {
  HKEY key = nullptr;
  // Reads the 32-bit view of the registry, whatever the bitness of this process.
  if (RegOpenKeyExW(root, kClientStateKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(MAX_PATH, L'\0');
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  LSTATUS s =
      RegGetValueW(key, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
  // The value did not fit in MAX_PATH characters. `bytes` now holds the size needed, so the second
  // read gets a buffer of that size with one character to spare.
  if (s == ERROR_MORE_DATA) {
    value.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    s = RegGetValueW(key, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
  }
  RegCloseKey(key);
  if (s != ERROR_SUCCESS) return std::nullopt;
  // The buffer is longer than the text, so it is cut at the first terminator; otherwise the
  // padding zeros would end up inside the paths built from it.
  value.resize(wcsnlen(value.c_str(), value.size()));
  if (value.empty()) return std::nullopt;
  return value;
}

std::wstring last_component(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  // "C:\Runtime\144.0.3719.77\" has lost its trailing separator by now and gives "144.0.3719.77",
  // which find_runtime uses as the version of a registered runtime.
  const auto cut = folder.find_last_of(L"\\/");
  return cut == std::wstring::npos ? folder : folder.substr(cut + 1);
}

// Why a candidate is passed over, or nothing when it is usable.
std::optional<std::string> judge(const Runtime& r) {
  if (!is_file(r.client_dll)) return "no " + narrow(r.client_dll);
  if (r.version.empty()) return "no version for " + narrow(r.client_dll);
  // usable_version is false for unreadable text as well as for an old build, so this check comes
  // first to keep the two reasons apart.
  if (!parse_version(r.version)) return "unreadable version \"" + narrow(r.version) + "\"";
  if (!usable_version(r.version))
    return "version " + narrow(r.version) + " is older than build " + std::to_string(kMinimumBuild);
  return std::nullopt;
}

Runtime fixed(const std::wstring& folder) {
  Runtime r{client_dll_in(folder), L"", RuntimeType::fixed_version};
  // A library that is missing or has no version block leaves this empty, which judge refuses.
  r.version = file_version(r.client_dll).value_or(L"");
  return r;
}

}  // namespace

std::optional<std::array<unsigned, 4>> parse_version(std::wstring_view text) {
  std::array<unsigned, 4> parts{};
  std::size_t i = 0;
  for (std::size_t n = 0; n < 4; ++n) {
    if (n > 0) {
      if (i >= text.size() || text[i] != L'.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    unsigned long long v = 0;
    // Nine digits at most keep the value below 1,000,000,000, which fits in unsigned. A tenth
    // digit is left unread and the next check refuses the text, as it does for an empty part such
    // as the second in "144..3719.77".
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9' && i - start < 9)
      v = v * 10 + static_cast<unsigned>(text[i++] - L'0');
    if (i == start || (i < text.size() && text[i] >= L'0' && text[i] <= L'9')) return std::nullopt;
    parts[n] = static_cast<unsigned>(v);
  }
  if (i != text.size()) return std::nullopt;
  return parts;
}

bool usable_version(std::wstring_view text) {
  auto v = parse_version(text);
  // Only the build counts: 144.0.3718.99 is refused, 1.0.3719.0 accepted.
  return v && (*v)[2] >= kMinimumBuild;
}

std::expected<Runtime, std::string> find_runtime(const wchar_t* fixed_folder) {
  std::string why;
  auto note = [&](const std::string& where, const std::string& reason) {
    why += (why.empty() ? "" : "; ") + where + ": " + reason;
  };
  // The variable Microsoft's loader honours too: a fixed-version runtime first.
  std::wstring variable(32767, L'\0');
  const DWORD n = GetEnvironmentVariableW(kFolderVariable, variable.data(),
                                          static_cast<DWORD>(variable.size()));
  // The call returns 0 when the variable is unset or empty, and the size needed when the buffer is
  // too small; either way this candidate is skipped.
  if (n > 0 && n < variable.size()) {
    variable.resize(n);
    Runtime r = fixed(variable);
    auto bad = judge(r);
    if (!bad) return r;
    note("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", *bad);
  }
  if (fixed_folder && *fixed_folder) {
    Runtime r = fixed(fixed_folder);
    auto bad = judge(r);
    if (!bad) return r;
    note("the fixed-version folder", *bad);
  }
  for (auto [root, name] : {std::pair{HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
                            std::pair{HKEY_CURRENT_USER, "HKEY_CURRENT_USER"}}) {
    auto folder = registered_folder(root);
    if (!folder) {
      note(name, "not registered");
      continue;
    }
    Runtime r{client_dll_in(*folder), last_component(*folder), RuntimeType::installed};
    auto bad = judge(r);
    if (!bad) return r;
    note(name, *bad);
  }
  return std::unexpected("no usable WebView2 runtime (" + why + ")");
}

}  // namespace zelvo::windows::webview2

using zelvo::windows::webview2::find_runtime;
using zelvo::windows::webview2::Runtime;

namespace {

using CreateInternal = HRESULT(STDMETHODCALLTYPE*)(
    BOOL check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler) {
  if (!environmentCreatedHandler) return E_POINTER;
  auto runtime = find_runtime(browserExecutableFolder);
  if (!runtime) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // The client library stays loaded for the life of the process: the environment and
  // everything made from it live in it.
  HMODULE client =
      LoadLibraryExW(runtime->client_dll.c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!client) return HRESULT_FROM_WIN32(GetLastError());
  // GetProcAddress matches the name alone, so the parameters and calling convention in
  // CreateInternal must agree exactly with the library's function.
  auto create = reinterpret_cast<CreateInternal>(reinterpret_cast<void*>(
      GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return create(TRUE, static_cast<int>(runtime->type), userDataFolder, environmentOptions,
                environmentCreatedHandler);
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder,
                                                    LPWSTR* versionInfo) {
  if (!versionInfo) return E_POINTER;
  *versionInfo = nullptr;
  auto runtime = find_runtime(browserExecutableFolder);
  if (!runtime) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *versionInfo = zelvo::windows::com::task_copy(runtime->version);
  // The caller frees the copy with CoTaskMemFree; a null here means the allocation failed.
  return *versionInfo ? S_OK : E_OUTOFMEMORY;
}
