// System-wide shortcuts on X11: passive key grabs on the root window, with events
// delivered through a GDK filter on the main thread.
#pragma once

#include <memory>
#include <optional>

#include "presence/presence.hpp"

typedef struct _GdkDisplay GdkDisplay;

namespace zelvo::x11 {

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

}  // namespace zelvo::x11
