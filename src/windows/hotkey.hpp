// The system-wide hotkeys on Windows: RegisterHotKey with MOD_NOREPEAT on a
// message-only window of the main thread, whose WM_HOTKEY messages become presses.
#pragma once

#include <windows.h>

#include <vector>

#include "presence/presence.hpp"
#include "windows/wide.hpp"

namespace zelvo::win32 {

class Shortcuts final : public presence::GlobalShortcuts {
 public:
  // On the main thread.
  explicit Shortcuts(presence::HotkeyHandler handler);
  ~Shortcuts() override;

  std::expected<void, std::string> register_shortcut(const presence::Shortcut& s) override;
  bool is_registered(const presence::Shortcut& s) const override;

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  presence::HotkeyHandler handler_;
  WindowHandle window_;
  std::vector<presence::Shortcut> registered_;
};

// The virtual-key code and MOD_ flags of a shortcut.
UINT virtual_key(presence::Key key);
UINT modifier_flags(std::uint32_t modifiers);

}  // namespace zelvo::win32
