/*
 * Registers system-wide hotkeys on a message-only window and passes their presses to one handler.
 * The window stores a pointer to its Shortcuts object, through which the static window procedure
 * finds the registered list. WM_HOTKEY carries the numeric id given at registration, and the
 * procedure recomputes each shortcut's id to find the match. Messages arrive only while the
 * creating thread runs a message loop.
 */
#include "windows/hotkey.hpp"

#include <algorithm>

namespace zelvo::win32 {
namespace {

constexpr wchar_t kClass[] = L"ZelvoHotkeys";

// RegisterHotKey takes ids 0 to 0xBFFF from an application.
int hotkey_id(const presence::Shortcut& s) { return static_cast<int>(s.id() % 0xBFFF) + 1; }

}  // namespace

// 0 stands for a key without a mapping; F3 is the only one mapped.
UINT virtual_key(presence::Key key) {
  switch (key) {
    case presence::Key::F3: return VK_F3;
  }
  return 0;
}

// Shift with control gives MOD_SHIFT | MOD_CONTROL, 4 | 2 = 6.
UINT modifier_flags(std::uint32_t m) {
  UINT f = 0;
  if (m & presence::shift) f |= MOD_SHIFT;
  if (m & presence::control) f |= MOD_CONTROL;
  if (m & presence::alt) f |= MOD_ALT;
  if (m & presence::super) f |= MOD_WIN;
  return f;
}

Shortcuts::Shortcuts(presence::HotkeyHandler handler) : handler_(std::move(handler)) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Shortcuts::proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  ::RegisterClassExW(&wc);
  window_ = WindowHandle(::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                           wc.hInstance, nullptr));
  // The window keeps this raw address, so the object must stay where it was built.
  if (window_.get())
    ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Shortcuts::~Shortcuts() {
  // Runs while the window still exists: window_ is destroyed only after this body, and the ids
  // belong to that window.
  for (const auto& s : registered_) ::UnregisterHotKey(window_.get(), hotkey_id(s));
  if (window_.get()) ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

std::expected<void, std::string> Shortcuts::register_shortcut(const presence::Shortcut& s) {
  // Registering the same shortcut again succeeds without asking the system.
  if (is_registered(s)) return {};
  if (!window_.get())
    return std::unexpected("no window for hotkeys: " + error_text(::GetLastError()));
  // MOD_NOREPEAT: a key held down gives one press.
  if (!::RegisterHotKey(window_.get(), hotkey_id(s), modifier_flags(s.modifiers) | MOD_NOREPEAT,
                        virtual_key(s.key))) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_HOTKEY_ALREADY_REGISTERED)
      return std::unexpected(std::string("HotKey already registered"));
    return std::unexpected("RegisterHotKey failed: " + error_text(code));
  }
  // Recorded only after success, so the destructor releases just what the system granted.
  registered_.push_back(s);
  return {};
}

bool Shortcuts::is_registered(const presence::Shortcut& s) const {
  return std::find(registered_.begin(), registered_.end(), s) != registered_.end();
}

LRESULT CALLBACK Shortcuts::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_HOTKEY) return ::DefWindowProcW(hwnd, msg, wp, lp);
  auto* self = reinterpret_cast<Shortcuts*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Null before the constructor has attached the object and after the destructor has detached it.
  if (!self) return 0;
  for (const auto& s : self->registered_)
    if (hotkey_id(s) == static_cast<int>(wp)) {
      // Windows reports presses only; MOD_NOREPEAT keeps a held key at one.
      if (self->handler_) self->handler_(s, presence::KeyState::pressed);
      break;
    }
  return 0;
}

}  // namespace zelvo::win32
