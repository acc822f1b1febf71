// The platform's backends, chosen in one place per platform (on Linux:
// src/linux/backends.cpp) and handed to the host, which builds its parts
// from them. A second platform adds its own folder and its own backends().
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "folders/folders.hpp"
#include "opener/opener.hpp"
#include "platform/main_thread.hpp"
#include "platform/window.hpp"
#include "presence/presence.hpp"
#include "updater/updater.hpp"
#include "vault/vault.hpp"

namespace zelvo::host {

using platform::EventLoop;
using platform::WebViewSpec;
using platform::Window;
using platform::WindowSpec;

// The application's per-user folders (resolved, not created: see prepare_folder).
using Folders = folders::AppFolders;

// What the update installer asks of the host around starting the next program.
struct UpdateHooks {
  std::function<void()> release_claim;  // gives up the single-instance claim
  std::function<void()> claim;          // takes it again when starting failed
  std::function<void()> end_of_run;     // the host's end-of-run work, before exit 0
};

template <class T>
using Made = std::expected<std::unique_ptr<T>, std::string>;

struct Backends {
  std::function<std::expected<Folders, std::string>(std::string_view app_id)> folders;
  // Creates a folder (and its parents, mode 0700) and checks that files can be written
  // in it; the reason names the step and the system's own cause.
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> prepare_folder;
  std::function<std::unique_ptr<EventLoop>()> event_loop;
  // The desktop's activation token of this launch, empty when it has none.
  std::function<std::string()> activation_token;
  std::function<Made<presence::InstanceChannel>(std::string_view app_id, const Folders&)>
      instance_channel;
  std::function<std::unique_ptr<opener::Launcher>()> launcher;
  // `label` names the stored item in the desktop's keyring manager.
  std::function<std::shared_ptr<vault::CredentialStore>(std::string label)> credential_store;
  // The window, hidden, its web view loading spec.start_url. Needs a started loop.
  std::function<Made<Window>(WindowSpec window, WebViewSpec view)> main_window;
  // The system-wide hotkeys of this desktop (X11 key grabs, or a desktop portal, whose
  // answer comes later through the context).
  std::function<std::unique_ptr<presence::GlobalShortcuts>(presence::HotkeyHandler,
                                                           presence::ShortcutContext)>
      global_shortcuts;
  // Installs verified updates and restarts the program, for this package kind.
  std::function<std::shared_ptr<updater::Installer>(std::string_view app_id,
                                                    std::string_view bundle_type, UpdateHooks)>
      update_installer;
  // --install, --uninstall, --version and --help, handled before anything else starts:
  // the exit status when this launch's arguments (program first) asked for one.
  std::function<std::optional<int>(const std::vector<std::string>& args)> install_switches;
};

// This platform's backends.
Backends backends();

}  // namespace zelvo::host
