// The Linux desktop's backends: the one place where this platform's implementations
// are chosen and handed to the host.
#include "host/backends.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>

#include <cstdlib>

#include "files/files.hpp"
#include "folders/folders.hpp"

#include "linux/gio_launcher.hpp"
#include "linux/instance_channel.hpp"
#include "linux/main_loop.hpp"
#include "linux/portal_hotkey.hpp"
#include "linux/secret_store.hpp"
#include "linux/switches.hpp"
#include "linux/update_installer.hpp"
#include "linux/window.hpp"
#include "linux/x11_hotkey.hpp"

namespace zelvo::host {

Backends backends() {
  Backends b;
  b.folders = [](std::string_view app_id) { return folders::app_folders(app_id); };
  b.prepare_folder = [](const std::filesystem::path& dir) { return files::prepare_folder(dir); };
  b.event_loop = [] { return std::make_unique<gtk::Loop>(); };
  b.activation_token = []() -> std::string {
    for (const char* var : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
      if (const char* token = std::getenv(var); token && *token) return token;
    return {};
  };
  b.instance_channel = [](std::string_view app_id,
                          const Folders& folders) -> Made<presence::InstanceChannel> {
    return std::make_unique<posix::InstanceChannel>(std::string(app_id), folders.runtime.string());
  };
  b.launcher = [] { return std::make_unique<gio::Launcher>(); };
  // Answered on the main loop when the keyring answers, or fails at its time limit.
  b.credential_store = [](std::string label) {
    secret::Limits limits;
#ifdef ZELVO_TEST_BUILD
    // Host tests stand in a keyring that never answers; they need not wait a minute.
    if (const char* ms = std::getenv("ZELVO_TEST_KEYRING_LIMIT_MS"))
      limits.call = std::chrono::milliseconds(std::strtol(ms, nullptr, 10));
    if (const char* ms = std::getenv("ZELVO_TEST_KEYRING_READ_MS"))
      limits.read = std::chrono::milliseconds(std::strtol(ms, nullptr, 10));
#endif
    return std::make_shared<secret::SecretServiceStore>(std::move(label), limits);
  };
  b.main_window = [](WindowSpec ws, WebViewSpec vs) -> Made<Window> {
    auto w = gtk::MainWindow::create(std::move(ws), std::move(vs));
    if (!w) return std::unexpected(w.error());
    return std::move(*w);
  };
  // On Wayland the desktop owns system-wide keys and hands them out through its
  // portal; on X11 the host grabs F3 itself. Anything else is refused by the X11
  // backend with a description, and the F3 message path of window presence applies.
  b.global_shortcuts =
      [](presence::HotkeyHandler handler,
         presence::ShortcutContext context) -> std::unique_ptr<presence::GlobalShortcuts> {
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_WAYLAND_DISPLAY(display))
      return std::make_unique<portal::Shortcuts>(std::move(handler), std::move(context));
    return std::make_unique<x11::Shortcuts>(std::move(handler));
  };
  b.update_installer = [](std::string_view app_id, std::string_view bundle_type,
                          UpdateHooks hooks) -> std::shared_ptr<updater::Installer> {
    linux_update::Options o;
    o.app_id = std::string(app_id);
    o.bundle_type = std::string(bundle_type);
    o.release_claim = std::move(hooks.release_claim);
    o.claim = std::move(hooks.claim);
    o.at_exit = std::move(hooks.end_of_run);
    return std::make_shared<linux_update::Installer>(std::move(o));
  };
  b.install_switches = [](const std::vector<std::string>& args) {
    return linux_switches::handle(args, [](std::string label) {
      return std::make_shared<secret::SecretServiceStore>(
          std::move(label), secret::Limits{.call = std::chrono::seconds(20)});
    });
  };
  return b;
}

}  // namespace zelvo::host
