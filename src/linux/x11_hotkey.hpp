// System-wide shortcuts on X11: passive key grabs on the root window, with events
// delivered through a GDK filter on the main thread.
#pragma once

#include <memory>
#include <optional>

#include "presence/presence.hpp"

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GdkWindow GdkWindow;

namespace zelvo::platform::x11 {

class Shortcuts final : public presence::GlobalShortcuts {
 public:
  // `display` is GDK's display (the default one when null). On a display that is
  // not X11, registration is refused with a description.
  explicit Shortcuts(presence::HotkeyHandler handler, GdkDisplay* display = nullptr);
  ~Shortcuts() override;
  Shortcuts(const Shortcuts&) = delete;
  Shortcuts& operator=(const Shortcuts&) = delete;

  std::expected<void, std::string> register_shortcut(const presence::Shortcut& s) override;
  bool is_registered(const presence::Shortcut& s) const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether the X input focus is in `window` or one of its children; nullopt on a
// display that is not X11. Unlike GTK's own focus state this holds while a key
// grab is active, which is exactly while the system-wide F3 is being pressed: GTK
// takes the grab for a loss of focus.
std::optional<bool> has_input_focus(GdkWindow* window);

}  // namespace zelvo::platform::x11
