// UTF-8 (the host's text) to and from UTF-16 (the Win32 API's), and the system's
// description of an error code.
#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::win32 {

// Fails on text that is not valid UTF-8.
std::expected<std::wstring, std::string> widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's one-line text for a Win32 error code ("The system cannot find the file
// specified."), or "error N" when it has none.
std::string error_text(DWORD code);

// This launch's arguments as the system gives them (UTF-16), in UTF-8, program first.
std::vector<std::string> command_line_args();

// RAII for a HANDLE closed with CloseHandle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h_) ::CloseHandle(h_);
    h_ = nullptr;
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

// RAII for a window destroyed with DestroyWindow.
class WindowHandle {
 public:
  WindowHandle() = default;
  explicit WindowHandle(HWND h) : h_(h) {}
  WindowHandle(WindowHandle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  WindowHandle& operator=(WindowHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  WindowHandle(const WindowHandle&) = delete;
  WindowHandle& operator=(const WindowHandle&) = delete;
  ~WindowHandle() { reset(); }
  void reset() {
    if (h_) ::DestroyWindow(h_);
    h_ = nullptr;
  }
  HWND get() const { return h_; }
  HWND release() {
    HWND h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  HWND h_ = nullptr;
};

}  // namespace zelvo::win32
