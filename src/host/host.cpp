#include "host/host.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <utility>

#include "curl_worker/curl_worker.hpp"
#include "files/files.hpp"
#include "host/run.hpp"
#include "install/install.hpp"
#include "random/random.hpp"
#include "scripts/scripts.hpp"
#include "windowops/windowops.hpp"

extern "C" const unsigned char zelvo_icon_png[];
extern "C" const unsigned long zelvo_icon_png_size;

namespace zelvo::host {
namespace {

// 32 random bytes from the system's CSPRNG, as 64 hex digits.
std::string random_key() {
  std::string key = random::hex_key(32);
  if (key.empty()) std::abort();  // no usable random source: nothing safe to do
  return key;
}

platform::Size window_size(const manifest::Manifest& m) {
  return {m.window.width, m.window.height};
}

}  // namespace

BuildOptions build_options() {
  BuildOptions o;
#ifdef _WIN32
  // WebView2 serves the asset table on a host name of its own under https (a custom
  // scheme would need registering with the environment), and names its profile.
  o.scheme = "https";
  o.app_origin = "https://zelvo.localhost";
  o.profile_folder = "EBWebView";
#endif
#ifdef ZELVO_DEV_SERVER
  o.app_origin = "http://localhost:1420";
#endif
#ifdef ZELVO_TEST_BUILD
  o.developer_tools = true;
  o.automation_allowed = true;
  o.plain_http_updates = true;
#endif
  o.bundle_type = std::string(install::bundle_type());
  return o;
}

Host::Host(const manifest::Manifest& manifest, Backends backends, std::vector<std::string> args,
           BuildOptions options, std::ostream& err)
    : manifest_(manifest),
      backends_(std::move(backends)),
      args_(std::move(args)),
      options_(std::move(options)),
      err_(err),
      loop_(backends_.event_loop()),
      presence_([this] { return window_.get(); }, window_size(manifest)),
      rest_([this](std::chrono::milliseconds delay,
                   std::function<void()> work) { return loop_->after(delay, std::move(work)); },
            [this] { return window_.get(); }, rest_delay()),
      registry_(manifest.permissions) {
  // The relay's and the updater's requests go through the desktop's proxy settings.
  if (backends_.proxy_for) curl_worker::set_proxy_lookup(backends_.proxy_for);
}

Host::~Host() = default;

void Host::say(const std::string& line) { err_ << "zelvo: " << line << '\n' << std::flush; }

std::chrono::milliseconds Host::rest_delay() {
  // Test builds only, like automation: the host suites cannot wait a minute per case.
  const char* text = std::getenv("ZELVO_REST_AFTER_MS");
  if (!text || !options_.automation_allowed) return presence::PageRest::default_delay;
  auto delay = presence::parse_rest_delay(text);
  if (delay) return *delay;
  say(delay.error());
  return presence::PageRest::default_delay;
}

std::expected<Start, std::string> Host::create_app() {
  auto folders = backends_.folders(manifest_.identity.app_id);
  if (!folders) return std::unexpected(folders.error());
  folders_ = std::move(*folders);

  Start start = Start::run;
  if (auto r = install_single_instance(start); !r) return std::unexpected(r.error());
  return start;
}

Status Host::install_facilities() {
  if (auto r = install_relay(); !r) return r;
  if (auto r = install_opener(); !r) return r;
  install_host_commands();
  return {};
}

void Host::when_ready(std::function<void()> work) {
  if (ready_) return work();
  held_.push_back(std::move(work));
}

void Host::open_bridge() {
  ready_ = true;
  for (auto& work : std::exchange(held_, {})) work();
}

Status Host::install_single_instance(Start& start) {
  auto made = backends_.instance_channel(manifest_.identity.app_id, folders_);
  if (!made) return std::unexpected("single-instance guard: " + made.error());
  auto channel = std::make_unique<presence::MainThreadChannel>(std::move(*made), *loop_);
  presence::Launch self;
  self.args = args_;
  std::error_code ec;
  self.cwd = std::filesystem::current_path(ec).string();
  self.activation_token = backends_.activation_token();
  auto second = presence::guard_single_instance(
      *channel, self, [this](const presence::Launch& l) { presence_.on_second_launch(l); });
  if (!second) return std::unexpected("single-instance guard: " + second.error());
  if (*second) {
    start = Start::exit_now;
    return {};
  }
  instance_ = std::move(channel);
  return {};
}

// Registers relay:fetch and relay:fetch_cancel; the other granted relay commands
// (fetch_send, fetch_read_body, fetch_cancel_body) are not part of our protocol and
// answer "not implemented" through the bridge.
Status Host::install_relay() {
  const auto& p = manifest_.permissions;
  const auto* grant = p.find(p.window_label, "relay", "fetch");
  if (!grant) return std::unexpected(std::string("the permission set grants no relay:fetch"));
  relay::Options options;
  options.scope = bridge::Scope(grant->scope);
  options.main = loop_.get();
  if (auto ready = backends_.prepare_folder(folders_.data); ready)
    options.cookie_file = folders_.data / ".cookies";
  else
    say("cookies are kept for this run only: " + ready.error());
  auto created = relay::Relay::create(std::move(options));
  if (!created) return std::unexpected(created.error());
  relay_ = std::move(*created);
  relay::install(registry_, relay_);
  return {};
}

Status Host::install_opener() {
  const auto& p = manifest_.permissions;
  const auto* grant = p.find(p.window_label, "opener", "open_url");
  if (!grant) return std::unexpected(std::string("the permission set grants no opener:open_url"));
  opener_ = std::make_shared<opener::Opener>(
      bridge::Scope(grant->scope),
      std::make_unique<opener::MainThreadLauncher>(backends_.launcher(), *loop_));
  opener::install(registry_, opener_);
  return {};
}

// Navigations away from the document and new windows go through the opener's scope.
void Host::open_external(const std::string& url) {
  if (!opener_) return;
  opener_->open_url(url, [this](opener::Opened r) {
    if (!r) say(r.error());
  });
}

// The command handler: token_get, token_set, token_clear, window_toggle, f3_everywhere.
void Host::install_host_commands() {
  vault_ = std::make_shared<vault::Vault>(
      backends_.credential_store(manifest_.identity.product + " session token"),
      manifest_.identity.app_id);
  vault::add_commands(registry_, vault_);
  registry_.add_host_command("window_toggle", bridge::sync([this](const bridge::Json&) {
                               presence_.toggle();
                               return bridge::Result(nullptr);
                             }));
  registry_.add_host_command("f3_everywhere", bridge::sync([this](const bridge::Json&) {
                               return bridge::Result(presence_.f3_everywhere());
                             }));
}

Status Host::build_context() {
  assets_ = assets::builtin();
  auto index = assets::serve(assets_, manifest_.window.content);
  if (!index || index->path != manifest_.window.content)
    return std::unexpected(std::string("the asset table has no index page"));
  content_policy_ = manifest::content_policy(manifest_);
  return {};
}

Status Host::start_event_loop() { return loop_->start(); }

Status Host::create_main_window() {
  const auto& w = manifest_.window;
  platform::WindowSpec ws;
  ws.title = w.title;
  ws.app_id = manifest_.identity.app_id;
  ws.size = window_size(manifest_);
  ws.resizable = w.resizable;
  ws.decorations = w.decorations;
  ws.focused = w.focused;
  ws.background_rgb = w.background_rgb;
  ws.icon_png = {zelvo_icon_png, static_cast<std::size_t>(zelvo_icon_png_size)};
  ws.on_closed = [this] { loop_->quit(); };
  ws.on_shown = [this](bool shown) { rest_.on_shown(shown); };

  platform::WebViewSpec vs;
  vs.scheme = options_.scheme;
  vs.app_origin = options_.app_origin;
  vs.start_url = vs.app_origin + w.content;
  vs.assets = assets_;
  vs.content_policy = content_policy_;
  vs.bridge_key = random_key();
  std::string bridge(scripts::bridge());
  const std::string placeholder = "@ZELVO_BRIDGE_KEY@";
  bridge.replace(bridge.find(placeholder), placeholder.size(), vs.bridge_key);
  vs.scripts = {bridge, std::string(scripts::drag_region()), std::string(scripts::open_links())};
  vs.data_dir = (folders_.data / options_.profile_folder).string();
  // The web view drops local storage writes silently when it cannot keep them.
  if (auto ready = backends_.prepare_folder(vs.data_dir); !ready)
    say("settings will not be kept: " + ready.error());
  vs.cache_dir = folders_.cache.string();
  vs.developer_tools = options_.developer_tools;
  for (const auto& a : args_)
    if (a == "--automation" && options_.automation_allowed) vs.automation = true;
  // The bridge benchmark's arrival times; test builds only, like automation.
  if (const char* trace = std::getenv("ZELVO_BRIDGE_TRACE"); trace && options_.automation_allowed)
    vs.bridge_trace = trace;
  vs.on_call = [this](std::string_view cmd, const bridge::Json& args, bridge::Reply reply) {
    // Once set up, a call is dispatched as it comes: no copy of it on every round trip.
    if (ready_) return registry_.dispatch(manifest_.window.label, cmd, args, std::move(reply));
    when_ready([this, cmd = std::string(cmd), args, reply = std::move(reply)] {
      registry_.dispatch(manifest_.window.label, cmd, args, reply);
    });
  };
  vs.on_external = [this](const std::string& url) {
    when_ready([this, url] { open_external(url); });
  };
  vs.main = loop_.get();

  auto window = backends_.main_window(std::move(ws), std::move(vs));
  if (!window) return std::unexpected(window.error());
  window_ = std::make_unique<platform::MainThreadWindow>(std::move(*window), *loop_);
  install_window_ops();
  return {};
}

// minimize, close, start_dragging, internal_toggle_maximize and app:version.
void Host::install_window_ops() {
  windowops::install(
      registry_, [this] { return window_.get(); }, manifest_.identity.version);
}

Status Host::setup() {
  if (auto r = install_updater(); !r) return r;
  if (auto r = install_restart(); !r) return r;
  install_global_shortcut();
  presence_.settle();
  open_bridge();
  return {};
}

// The set-up routine's updater and restart steps: they share one installer, which
// knows how this copy was installed and how to start the next program.
Status Host::install_updater() {
  updater::NetOptions net_options;
  net_options.main = loop_.get();
  net_options.redirect_protocols = options_.plain_http_updates ? "http,https" : "https";
  // This run is the only one (it holds the single-instance claim): any download folder
  // of ours still in the temporary folder was left by a run that ended abruptly.
  files::TempDir::remove_stale(net_options.temp_prefix);
  auto net = updater::Net::create(std::move(net_options));
  if (!net) return std::unexpected(net.error());
  update_net_ = std::move(*net);

  UpdateHooks hooks;
  hooks.release_claim = [this] {
    if (instance_) instance_->release();
  };
  hooks.claim = [this] {
    if (instance_)
      (void)instance_->claim([this](const presence::Launch& l) { presence_.on_second_launch(l); });
  };
  hooks.end_of_run = [this] { end_of_run(); };
  installer_ =
      backends_.update_installer(manifest_.identity.app_id, options_.bundle_type, std::move(hooks));

  updater::Settings s;
  s.endpoints = manifest_.updater.endpoints;
  s.public_key = manifest_.updater.public_key;
  s.target.current_version = manifest_.identity.version;
  s.target.bundle_type = options_.bundle_type;
  if (options_.plain_http_updates) s.plain_origin = manifest_.dev_service_origin;
  if (auto r = updater::install(registry_, std::move(s), update_net_, installer_); !r)
    return std::unexpected("updater: " + r.error());
  return {};
}

// The restart facility starts the next program through the updater's installer.
Status Host::install_restart() {
  if (!installer_) return std::unexpected(std::string("the restart facility needs the updater"));
  updater::install_restart(registry_, installer_);
  return {};
}

// The set-up routine's global-shortcut step, and the F3 registration after it.
// Without the system-wide grab F3 still works inside the focused window, through the
// page's window_toggle; no retry.
void Host::install_global_shortcut() {
  presence::ShortcutContext context;
  context.app_id = manifest_.identity.app_id;
  // A desktop portal answers later, and again when the user changes the binding.
  context.bound = [this](const presence::Shortcut&,
                         const std::expected<std::string, std::string>& b) {
    if (b)
      say("system-wide shortcut bound by the desktop: " + *b);
    else
      say("F3 is not available everywhere: " + b.error());
  };
  context.activation_token = [this](std::string token) {
    if (window_) window_->set_activation_token(std::move(token));
  };
  presence_.set_shortcuts(backends_.global_shortcuts(
      [this](const presence::Shortcut& s, presence::KeyState state) {
        presence_.on_hotkey(s, state);
      },
      std::move(context)));
  if (auto r = presence_.register_f3(); !r) say("F3 is not available everywhere: " + r.error());
}

int Host::run_event_loop() {
  loop_->run();
  end_of_run();
  // The run is over and its cookies are saved: a launch from now on starts a new
  // instance instead of handing itself to this one while its web view winds down.
  if (instance_) instance_->release();
  // The dropped requests' replies are released here, on this thread, while the page
  // can still take their answer; then the window goes.
  loop_->drain();
  window_.reset();
  loop_->drain();
  return 0;
}

// Also what an update does just before the process ends: the workers stop (requests
// in flight are dropped) and the relay saves its cookies; the hotkey grabs go while
// the display is still open.
void Host::end_of_run() {
  if (std::exchange(ended_, true)) return;
  if (update_net_) update_net_->shutdown();
  if (relay_) relay_->shutdown();
  presence_.set_shortcuts(nullptr);
}

int run(int argc, char** argv, Backends backends) {
  std::vector<std::string> args(argv, argv + argc);
  const auto& m = manifest::builtin();
  // Installing and the other switches come before any window or single-instance claim.
  if (auto status = backends.install_switches(args)) return *status;
  Host host(m, std::move(backends), std::move(args));
  return start(host, std::cerr);
}

}  // namespace zelvo::host
