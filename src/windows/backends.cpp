// The Windows backends: the one place where this platform's implementations are
// chosen and handed to the host.
#include "platform/backends.hpp"

#include <cstdlib>
#include <iostream>

#include "windows/credential_store.hpp"
#include "windows/folders.hpp"
#include "windows/hotkey.hpp"
#include "windows/instance_channel.hpp"
#include "windows/loop.hpp"
#include "windows/shell_launcher.hpp"
#include "windows/switches.hpp"
#include "windows/update_installer.hpp"
#include "windows/window.hpp"

namespace zelvo::platform {
namespace {

// Until the web view layer is in this build, a window cannot get its page: start-up
// fails with this text rather than showing an empty window.
std::expected<std::unique_ptr<win32::Content>, std::string> no_web_view(HWND) {
  return std::unexpected(std::string("not implemented: the Windows web view"));
}

}  // namespace

Backends backends() {
  Backends b;
  b.folders = [](std::string_view app_id) { return win32::user_folders(app_id); };
  b.prepare_folder = [](const std::filesystem::path& dir) { return win32::prepare_folder(dir); };
  b.event_loop = [] { return std::make_unique<win32::Loop>(); };
  // The foreground right comes from the second launch (AllowSetForegroundWindow).
  b.activation_token = [] { return std::string(); };
  b.instance_channel = [](std::string_view app_id,
                          const Folders&) -> Made<presence::InstanceChannel> {
    return std::make_unique<win32::InstanceChannel>(std::string(app_id));
  };
  b.launcher = [] { return std::make_unique<win32::ShellLauncher>(); };
  b.credential_store = [](std::string) { return std::make_shared<win32::CredentialStore>(); };
  b.main_window = [](WindowSpec ws, WebViewSpec) -> Made<Window> {
    auto w = win32::MainWindow::create(std::move(ws), &no_web_view);
    if (!w) return std::unexpected(w.error());
    return std::move(*w);
  };
  b.global_shortcuts = [](presence::HotkeyHandler handler,
                          presence::ShortcutContext) -> std::unique_ptr<presence::GlobalShortcuts> {
    return std::make_unique<win32::Shortcuts>(std::move(handler));
  };
  b.update_installer = [](std::string_view, std::string_view bundle_type,
                          UpdateHooks hooks) -> std::shared_ptr<updater::Installer> {
    windows_update::Options o;
    o.bundle_type = std::string(bundle_type);
    o.release_claim = std::move(hooks.release_claim);
    o.claim = std::move(hooks.claim);
    o.at_exit = std::move(hooks.end_of_run);
    return std::make_shared<windows_update::Installer>(std::move(o));
  };
  b.install_switches = [](const std::vector<std::string>& args) {
    return win32::handle_switches(args);
  };
  return b;
}

}  // namespace zelvo::platform
