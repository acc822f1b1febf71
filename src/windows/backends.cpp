// The Windows backends: the one place where this platform's implementations are
// chosen and handed to the host.
#include "host/backends.hpp"

#include <cstdlib>
#include <iostream>

#include "windows/credential_store.hpp"
#include "files/files.hpp"
#include "folders/folders.hpp"
#include "windows/hotkey.hpp"
#include "windows/instance_channel.hpp"
#include "windows/loop.hpp"
#include "windows/shell_launcher.hpp"
#include "windows/switches.hpp"
#include "windows/update_installer.hpp"
#include "windows/webview/webview.hpp"
#include "windows/window.hpp"

namespace zelvo::host {
namespace {

// The web view as the window's content.
class WebViewContent final : public win32::Content {
 public:
  explicit WebViewContent(std::unique_ptr<windows::webview::WebView> view) : view_(std::move(view)) {}
  void focus() override { view_->focus(); }
  void rest() override { view_->rest(); }
  void wake() override { view_->wake(); }

 private:
  std::unique_ptr<windows::webview::WebView> view_;
};

}  // namespace

Backends backends() {
  Backends b;
  b.folders = [](std::string_view app_id) { return folders::app_folders(app_id); };
  b.prepare_folder = [](const std::filesystem::path& dir) { return files::prepare_folder(dir); };
  b.event_loop = [] { return std::make_unique<win32::Loop>(); };
  // The foreground right comes from the second launch (AllowSetForegroundWindow).
  b.activation_token = [] { return std::string(); };
  b.instance_channel = [](std::string_view app_id,
                          const Folders&) -> Made<presence::InstanceChannel> {
    return std::make_unique<win32::InstanceChannel>(std::string(app_id));
  };
  b.launcher = [] { return std::make_unique<win32::ShellLauncher>(); };
  b.credential_store = [](std::string) { return std::make_shared<win32::CredentialStore>(); };
  b.main_window = [](WindowSpec ws, WebViewSpec vs) -> Made<Window> {
    // Without the runtime there is no page to show, and a line on standard error is
    // lost for a program without a console: the user is told, then the run ends (101).
    if (auto runtime = windows::webview::runtime_version(); !runtime) {
      std::cerr << "zelvo: " << runtime.error() << '\n' << std::flush;
      windows::webview::show_no_runtime_message();
      return std::unexpected(std::string("the Microsoft Edge WebView2 Runtime is not installed"));
    }
    // The stand-in's close button closes the window, which exists by then.
    auto window = std::make_shared<win32::MainWindow*>(nullptr);
    auto content = [&vs, window](HWND parent)
        -> std::expected<std::unique_ptr<win32::Content>, std::string> {
      windows::webview::Options o;
      o.on_close = [window] {
        if (*window) (*window)->close();
      };
      auto view = windows::webview::WebView::create(parent, std::move(vs), std::move(o));
      if (!view) return std::unexpected(view.error());
      return std::make_unique<WebViewContent>(std::move(*view));
    };
    auto w = win32::MainWindow::create(std::move(ws), content);
    if (!w) return std::unexpected(w.error());
    *window = w->get();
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

}  // namespace zelvo::host
