// The host on the Linux desktop: the start-up steps with GTK and WebKitGTK.
#include <glib.h>

#include <iostream>
#include <memory>

#include "lib/host.hpp"
#include "lib/lib.hpp"
#include "lib/startup.hpp"
#include "platform/linux/app.hpp"
#include "platform/linux/user_dirs.hpp"
#include "platform/linux/window.hpp"
#include "scripts/scripts.hpp"

extern "C" const unsigned char zelvo_icon_png[];
extern "C" const unsigned long zelvo_icon_png_size;

namespace zelvo::lib {
namespace {

namespace gtk = platform::gtk;

constexpr const char* kScheme = "zelvo";

struct Options {
  bool automation = false;  // honoured by test builds only
};

Options read_options(const std::vector<std::string>& args) {
  Options o;
#ifdef ZELVO_TEST_BUILD
  for (const auto& a : args)
    if (a == "--automation") o.automation = true;
#else
  (void)args;
#endif
  return o;
}

// Makes the folder for its owner alone and returns its path. A null leaf is left out: base "/b"
// and app_id "x" give "/b/x", and leaf "y" gives "/b/x/y".
std::string user_dir(const char* base, const std::string& app_id, const char* leaf) {
  std::string dir = std::string(base) + "/" + app_id + (leaf ? std::string("/") + leaf : "");
  g_mkdir_with_parents(dir.c_str(), 0700);
  return dir;
}

class LinuxSteps final : public StartupSteps {
 public:
  // Reads host.args, so run() has to fill them before it builds the steps.
  explicit LinuxSteps(Host& host) : host_(host), options_(read_options(host.args)) {}

  std::expected<bool, std::string> create_app() override {
    // Set before the installs below, since install_relay() copies host.main into its options.
    host_.main = &main_;
    auto second = install_single_instance(host_);
    if (!second) return std::unexpected(second.error());
    // A second launch leaves before any command is registered.
    if (*second) return true;
    for (auto* install :
         {&install_relay, &install_opener, &install_vault, &install_presence_commands})
      if (auto r = install(host_); !r) return std::unexpected(r.error());
    return false;
  }

  std::expected<void, std::string> build_context() override {
    host_.assets = assets::builtin();
    // Finding some asset is not enough: it must be the content page itself, not another one served
    // in its place.
    auto index = assets::serve(host_.assets, host_.manifest.window.content);
    if (!index || index->path != host_.manifest.window.content)
      return std::unexpected(std::string("the asset table has no index page"));
    host_.content_policy = manifest::content_policy(host_.manifest);
    return {};
  }

  std::expected<void, std::string> start_event_loop() override {
    std::string why;
    if (!gtk::init(why)) return std::unexpected(why);
    return {};
  }

  std::expected<void, std::string> create_main_window() override {
    const auto& m = host_.manifest;
    gtk::WindowConfig wc;
    wc.title = m.window.title;
    wc.width = m.window.width;
    wc.height = m.window.height;
    wc.background_rgb = m.window.background_rgb;
    wc.icon_png = {zelvo_icon_png, static_cast<size_t>(zelvo_icon_png_size)};

    gtk::WebViewConfig vc;
    vc.scheme = kScheme;
#ifdef ZELVO_DEV_SERVER
    vc.app_origin = "http://localhost:1420";
    vc.start_url = vc.app_origin + m.window.content;
#else
    vc.app_origin = std::string(kScheme) + "://localhost";
    vc.start_url = vc.app_origin + m.window.content;
#endif
    vc.assets = host_.assets;
    vc.content_policy = host_.content_policy;
    // One fresh key goes both to the host side, in vc.bridge_key, and into the text of the bridge
    // script, so the two sides hold the same value.
    vc.bridge_key = gtk::random_key();
    std::string bridge(scripts::bridge());
    const std::string placeholder = "@ZELVO_BRIDGE_KEY@";
    // The placeholder must occur in the script: without it find() returns npos and replace()
    // throws. Only the first occurrence is filled in, and this has to happen before the script is
    // copied into vc.scripts.
    bridge.replace(bridge.find(placeholder), placeholder.size(), vc.bridge_key);
    vc.scripts = {bridge, std::string(scripts::drag_region()), std::string(scripts::open_links())};
    vc.data_dir = std::string(g_get_user_data_dir()) + "/" + m.identity.app_id + "/webview";
    // The web view drops local storage writes silently when it cannot keep them.
    if (auto ready = gtk::prepare_writable_dir(vc.data_dir); !ready)
      std::cerr << "zelvo: settings will not be kept: " << ready.error() << '\n' << std::flush;
    vc.cache_dir = user_dir(g_get_user_cache_dir(), m.identity.app_id, nullptr);
#ifdef ZELVO_RELEASE
    vc.developer_tools = false;
#else
    vc.developer_tools = true;
#endif
    vc.automation = options_.automation;
#ifdef ZELVO_TEST_BUILD
    if (const char* trace = g_getenv("ZELVO_BRIDGE_TRACE")) vc.bridge_trace = trace;
#endif
    // Calls are dispatched under the manifest's window label. Capturing this is sound because
    // window_ is a member and goes before the object does.
    vc.on_call = [this](std::string_view cmd, const bridge::Json& args, bridge::Reply reply) {
      host_.registry.dispatch(host_.manifest.window.label, cmd, args, std::move(reply));
    };
    vc.on_external = [this](const std::string& url) {
      if (host_.open_external) host_.open_external(url);
    };

    auto window = gtk::MainWindow::create(wc, std::move(vc));
    if (!window) return std::unexpected(window.error());
    window_ = std::move(*window);
    window_->on_closed([] { gtk::quit(); });
    // Must come before install_window_ops(), which refuses a null window.
    host_.window = window_.get();
    if (auto r = install_window_ops(host_); !r) return std::unexpected(r.error());
    return {};
  }

  // Settling the window comes last, so when an install fails the function returns without it.
  std::expected<void, std::string> setup() override {
    for (auto* install : {&install_updater, &install_restart, &install_global_shortcut})
      if (auto r = install(host_); !r) return std::unexpected(r.error());
    settle_main_window(host_);
    return {};
  }

  int run_event_loop() override {
    gtk::run();
    // These hooks run while the window still exists; the F3 grabs, for one, are let go here.
    for (auto& fn : host_.at_exit) fn();
    // Cleared before the window is destroyed, so the getters that read host.window find null and
    // not a dangling pointer.
    host_.window = nullptr;
    window_.reset();
    return 0;
  }

 private:
  Host& host_;
  Options options_;
  // Facilities hold its address through host.main, so it has to outlive them; run() empties
  // host.keep before this object goes.
  gtk::GtkMainThread main_;
  std::unique_ptr<gtk::MainWindow> window_;
};

}  // namespace

int run(int argc, char** argv) {
  Host host(manifest::builtin());
  for (int i = 0; i < argc; ++i) host.args.emplace_back(argv[i]);
  // Declared after host, which it refers to, and therefore destroyed before it.
  LinuxSteps steps(host);
  int status = start(steps, std::cerr);
  // Facilities' state goes in reverse order of creation.
  while (!host.keep.empty()) host.keep.pop_back();
  return status;
}

}  // namespace zelvo::lib
