/*
 * Ties the window's presence to the page's commands and to a system-wide F3. One Presence object,
 * made on first use and kept in Host, receives both, and it finds the window through Host. The
 * shortcut backend is chosen from the display in use. A shortcut that cannot be had is reported on
 * stderr and start-up goes on.
 */
#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>

#include <iostream>

#include "lib/host.hpp"
#include "platform/linux/portal_hotkey.hpp"
#include "platform/linux/x11_hotkey.hpp"
#include "presence/presence.hpp"

namespace zelvo::lib {

presence::Presence& presence_of(Host& host) {
  // The guard asks for this object before the main window exists, so it gets a way to look up
  // host.window, not the pointer's value of that moment.
  if (!host.presence)
    host.presence = std::make_shared<presence::Presence>([&host] { return host.window; });
  return *host.presence;
}

Status install_presence_commands(Host& host) {
  presence::Presence& p = presence_of(host);
  // The handlers keep a plain reference, so host.presence must not be replaced once it is made.
  host.registry.add_host_command("window_toggle", bridge::sync([&p](const bridge::Json&) {
                                   p.toggle();
                                   return bridge::Result(nullptr);
                                 }));
  host.registry.add_host_command("f3_everywhere", bridge::sync([&p](const bridge::Json&) {
                                   return bridge::Result(p.f3_everywhere());
                                 }));
  return {};
}

namespace {

void say_unavailable(const std::string& why) {
  std::cerr << "zelvo: F3 is not available everywhere: " << why << '\n' << std::flush;
}

// On Wayland the desktop owns system-wide keys and hands them out through its
// portal, asynchronously; on X11 the host grabs F3 itself.
std::unique_ptr<presence::GlobalShortcuts> make_shortcuts(Host& host, presence::Presence& p) {
  auto on_hotkey = [&p](const presence::Shortcut& s, presence::KeyState state) {
    p.on_hotkey(s, state);
  };
  // This needs GDK to be initialised. Without a default display the choice falls to the X11
  // backend.
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_WAYLAND_DISPLAY(display))
    return std::make_unique<platform::portal::Shortcuts>(
        on_hotkey,
        presence::ShortcutContext{
            .app_id = host.manifest.identity.app_id,
            .bound =
                [](const presence::Shortcut&, const std::expected<std::string, std::string>& b) {
                  if (b)
                    std::cerr << "zelvo: system-wide shortcut bound by the desktop: " << *b << '\n'
                              << std::flush;
                  else
                    say_unavailable(b.error());
                },
            .activation_token =
                [&host](std::string token) {
                  // The window is null before it is created and again after the event loop ends; a
                  // token that comes then is dropped.
                  if (host.window) host.window->set_activation_token(std::move(token));
                },
        });
  return std::make_unique<platform::x11::Shortcuts>(on_hotkey);
}

}  // namespace

Status install_global_shortcut(Host& host) {
  presence::Presence& p = presence_of(host);
  // The backend has to be in place before register_f3() below asks it for the key.
  p.set_shortcuts(make_shortcuts(host, p));
  // Let go of the grabs while the display is still open.
  host.at_exit.push_back([&p] { p.set_shortcuts(nullptr); });
  // Without the system-wide grab F3 still works inside the focused window, through
  // the page's window_toggle; no retry.
  if (auto r = p.register_f3(); !r) say_unavailable(r.error());
  // Success even when F3 was refused: an error here would make setup() fail and end the start-up.
  return {};
}

void settle_main_window(Host& host) {
  presence::settle_main_window(host.window,
                               {host.manifest.window.width, host.manifest.window.height});
}

}  // namespace zelvo::lib
