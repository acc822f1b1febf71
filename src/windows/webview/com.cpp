/*
 * Converts text between UTF-8 and UTF-16 and copies it into memory a COM caller can free. Both
 * converters ask Windows for the length first, then fill a string of exactly that length; a failed
 * measurement gives an empty string.
 */
#include "windows/webview/com.hpp"

#include <cstring>

namespace zelvo::windows::com {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

LPWSTR task_copy(std::wstring_view s) {
  // The extra unit holds the terminator, which a view need not have: "abc" takes 4 units, 8 bytes.
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (!p) return nullptr;
  std::memcpy(p, s.data(), s.size() * sizeof(wchar_t));
  p[s.size()] = L'\0';
  return p;
}

}  // namespace zelvo::windows::com
