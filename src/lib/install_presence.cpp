#include <iostream>

#include "lib/host.hpp"
#include "platform/linux/x11_hotkey.hpp"
#include "presence/presence.hpp"

namespace zelvo::lib {

presence::Presence& presence_of(Host& host) {
  if (!host.presence)
    host.presence = std::make_shared<presence::Presence>([&host] { return host.window; });
  return *host.presence;
}

Status install_presence_commands(Host& host) {
  presence::Presence& p = presence_of(host);
  host.registry.add_host_command("window_toggle", bridge::sync([&p](const bridge::Json&) {
                                   p.toggle();
                                   return bridge::Result(nullptr);
                                 }));
  host.registry.add_host_command("f3_everywhere", bridge::sync([&p](const bridge::Json&) {
                                   return bridge::Result(p.f3_everywhere());
                                 }));
  return {};
}

Status install_global_shortcut(Host& host) {
  presence::Presence& p = presence_of(host);
  p.set_shortcuts(std::make_unique<platform::x11::Shortcuts>(
      [&p](const presence::Shortcut& s, presence::KeyState state) { p.on_hotkey(s, state); }));
  // Let go of the grabs while the display is still open.
  host.at_exit.push_back([&p] { p.set_shortcuts(nullptr); });
  // Without the system-wide grab F3 still works inside the focused window, through
  // the page's window_toggle; no retry.
  if (auto r = p.register_f3(); !r)
    std::cerr << "zelvo: F3 is not available everywhere: " << r.error() << '\n' << std::flush;
  return {};
}

void settle_main_window(Host& host) {
  presence::settle_main_window(host.window,
                               {host.manifest.window.width, host.manifest.window.height});
}

}  // namespace zelvo::lib
