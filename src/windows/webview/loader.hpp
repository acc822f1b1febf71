// Our own WebView2 loader: finds a usable runtime and hands environment creation to
// the runtime's client library. It provides the two entry points WebView2.h
// declares, CreateCoreWebView2EnvironmentWithOptions and
// GetAvailableCoreWebView2BrowserVersionString.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::windows::webview2 {

// The SDK header we build against is 1.0.3719.77: a runtime older than its build
// (the version's third number) lacks interfaces the header promises.
inline constexpr unsigned kMinimumBuild = 3719;

// "144.0.3719.77" → {144, 0, 3719, 77}; nullopt unless exactly four decimal numbers.
std::optional<std::array<unsigned, 4>> parse_version(std::wstring_view text);
bool usable_version(std::wstring_view text);

// Where the runtime is registered, per machine and per user (the stable channel).
inline constexpr wchar_t kClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr wchar_t kFolderVariable[] = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

enum class RuntimeType : int { installed = 0, fixed_version = 1 };

struct Runtime {
  std::wstring client_dll;  // <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll
  std::wstring version;
  RuntimeType type = RuntimeType::installed;
};

// The runtime to use: the fixed-version folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER,
// then `fixed_folder` when given, then the installed runtime registered for the
// machine, then for the user. A candidate that is missing, too old or unreadable is
// passed over; the failure names every candidate and why it was passed over.
std::expected<Runtime, std::string> find_runtime(const wchar_t* fixed_folder = nullptr);

}  // namespace zelvo::windows::webview2
