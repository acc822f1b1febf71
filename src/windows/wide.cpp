/*
 * Converts text between UTF-8 and UTF-16, and uses that to return system messages and the command
 * line as UTF-8. Both converters measure first and then fill a string of exactly that size. They
 * differ on bad input: widen refuses it, narrow replaces it.
 */
#include "windows/wide.hpp"

#include <shellapi.h>

#include <memory>

namespace zelvo::win32 {

std::expected<std::wstring, std::string> widen(std::string_view utf8) {
  // The system call treats a length of zero as an error, so empty text is answered here.
  if (utf8.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return std::unexpected(std::string("text is not UTF-8"));
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // With no flags set, an unpaired surrogate becomes U+FFFD and the conversion goes on.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::string error_text(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // The system allocated the buffer, so LocalFree has to release it.
  std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(buf, &::LocalFree);
  std::string text = n ? narrow(std::wstring_view(buf, n)) : std::string();
  // One line: the system's texts end with a line break.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  // A code without a system text, say 99999, gives "error 99999".
  return text.empty() ? "error " + std::to_string(code) : text;
}

std::vector<std::string> command_line_args() {
  int argc = 0;
  std::unique_ptr<wchar_t*, decltype(&::LocalFree)> argv(
      ::CommandLineToArgvW(::GetCommandLineW(), &argc), &::LocalFree);
  std::vector<std::string> args;
  if (!argv) return args;
  // The first entry is normally the program's name.
  for (int i = 0; i < argc; ++i) args.push_back(narrow(argv.get()[i]));
  return args;
}

}  // namespace zelvo::win32
