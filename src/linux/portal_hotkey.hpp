// System-wide shortcuts on Wayland: the desktop portal's GlobalShortcuts interface
// on the session bus. The desktop, not the host, owns the key: the host asks for a
// shortcut with a preferred trigger, and the desktop (or the user, in its dialog)
// decides what is bound. Everything runs asynchronously on the main loop.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "presence/presence.hpp"

namespace zelvo::portal {

// The portal's id, description and preferred trigger of the toggle shortcut.
inline constexpr const char* toggle_id = "toggle";
inline constexpr const char* toggle_description = "Show or hide Zelvo";
inline constexpr const char* toggle_trigger = "F3";

class Shortcuts final : public presence::GlobalShortcuts {
 public:
  // `context.bound` hears how each binding ended, and again when the desktop changes
  // it. Newer portals learn the application from `context.app_id` (the name of its
  // desktop entry) rather than guessing it.
  explicit Shortcuts(presence::HotkeyHandler handler, presence::ShortcutContext context = {});
  ~Shortcuts() override;
  Shortcuts(const Shortcuts&) = delete;
  Shortcuts& operator=(const Shortcuts&) = delete;

  // Starts the portal's session and binding; fails at once only for a shortcut
  // this backend cannot ask for (anything but F3) or one already asked for. The
  // outcome arrives later through `context.bound`.
  std::expected<void, std::string> register_shortcut(const presence::Shortcut& s) override;
  // True only while the desktop reports a key bound to the shortcut.
  bool is_registered(const presence::Shortcut& s) const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo::portal
