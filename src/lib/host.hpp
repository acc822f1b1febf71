// Internal to src/lib: what the host's wiring shares while it assembles the run.
// Each concern is plugged in by one install_*.cpp file of this folder, which builds
// the concern's platform backend and registers its commands on the bridge.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "bridge/bridge.hpp"
#include "manifest/manifest.hpp"
#include "platform/platform.hpp"

namespace zelvo::presence {
class Presence;
}

namespace zelvo::lib {

using Status = std::expected<void, std::string>;

struct Host {
  explicit Host(const manifest::Manifest& m) : manifest(m), registry(m.permissions) {}

  const manifest::Manifest& manifest;
  bridge::Registry registry;
  std::vector<std::string> args;  // this launch's argument list, program first
  // The application context, built once at start-up.
  assets::Table assets;
  std::string content_policy;
  platform::MainThread* main = nullptr;  // once the event loop exists
  platform::Window* window = nullptr;    // once the main window exists
  // Opens an address with the desktop's default handler, within the opener's scope.
  // Set by the opener; the web view sends refused navigations and new windows here.
  std::function<void(const std::string& url)> open_external;
  // Facilities' state, kept for the run and released in reverse order at exit.
  std::vector<std::shared_ptr<void>> keep;
  // Work for the end of the run (saving cookies, releasing the hotkey), in order.
  std::vector<std::function<void()>> at_exit;
  // Window presence (toggle guard, hotkey), shared by the single-instance guard,
  // the presence commands and the global shortcut.
  std::shared_ptr<presence::Presence> presence;
  // Gives up the single-instance claim and takes it again; set by the guard. A restart
  // or an update gives it up just before the new program starts.
  std::function<void()> release_single_instance;
  std::function<void()> reclaim_single_instance;
};

// Facility 1. Returns true when this process is a second launch that has handed its
// arguments over (or found no running instance) and must exit with status 0.
std::expected<bool, std::string> install_single_instance(Host& host);
// Facilities 2 and 3.
Status install_relay(Host& host);
Status install_opener(Host& host);
// The host's own commands: token_get, token_set, token_clear.
Status install_vault(Host& host);
// The host's own commands: window_toggle, f3_everywhere.
Status install_presence_commands(Host& host);
// The run's presence state, made on first use by whichever install needs it first.
presence::Presence& presence_of(Host& host);
// The window and application facilities (minimize, close, start_dragging,
// internal_toggle_maximize, version); needs host.window.
Status install_window_ops(Host& host);
// Set-up routine steps 1 to 4: updater, restart, global shortcut (and F3).
Status install_updater(Host& host);
Status install_restart(Host& host);
Status install_global_shortcut(Host& host);
// Set-up step 5: settle and show the main window.
void settle_main_window(Host& host);

}  // namespace zelvo::lib
