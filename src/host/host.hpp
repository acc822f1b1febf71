// The host: its parts as named members, built by the start-up steps in order and
// destroyed in reverse. Platform-free: everything of the desktop comes from the
// backends it is given, so tests run the whole wiring with in-memory doubles.
#pragma once

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "bridge/bridge.hpp"
#include "host/backends.hpp"
#include "host/startup.hpp"
#include "manifest/manifest.hpp"
#include "opener/opener.hpp"
#include "presence/presence.hpp"
#include "relay/relay.hpp"
#include "updater/updater.hpp"
#include "vault/vault.hpp"

namespace zelvo::host {

// How this build loads the document and what it allows.
struct BuildOptions {
  std::string scheme = "zelvo";
  // The document's origin; the asset table on `scheme` unless a dev server serves it.
  std::string app_origin = "zelvo://localhost";
  // The web view's profile folder, in the per-user data folder.
  std::string profile_folder = "webview";
  bool developer_tools = false;
  bool automation_allowed = false;  // test builds honour --automation
  // Development and test builds take updates from the local development service in
  // plain http; a release only over https.
  bool plain_http_updates = false;
  // The package kind this executable was built as ("deb" or "local").
  std::string bundle_type = "local";
};

// This build's options (set by the build: release, development, dev server).
BuildOptions build_options();

class Host final : public StartupSteps {
 public:
  // The host's diagnostics go to `err` (standard error in a real run).
  Host(const manifest::Manifest& manifest, Backends backends, std::vector<std::string> args,
       BuildOptions options = build_options(), std::ostream& err = std::cerr);
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  std::expected<Start, std::string> create_app() override;
  Status build_context() override;
  Status start_event_loop() override;
  Status create_main_window() override;
  Status install_facilities() override;
  Status setup() override;
  int run_event_loop() override;

 private:
  Status install_single_instance(Start& start);
  Status install_relay();
  Status install_opener();
  void install_host_commands();
  void install_window_ops();
  Status install_updater();
  Status install_restart();
  void install_global_shortcut();
  void open_external(const std::string& url);
  // The page's calls and address hand-offs wait here until set-up is over, so none is
  // answered by a host whose commands are not all registered yet.
  void when_ready(std::function<void()> work);
  void open_bridge();
  // What ends the run, after the loop or before an update's exit; once.
  void end_of_run();
  void say(const std::string& line);
  // The minute, or in test builds ZELVO_REST_AFTER_MS.
  std::chrono::milliseconds rest_delay();

  const manifest::Manifest& manifest_;
  const Backends backends_;
  const std::vector<std::string> args_;  // this launch's, program first
  const BuildOptions options_;
  std::ostream& err_;
  // First, so it outlives everything that posts to it (replies, the relay's results).
  const std::unique_ptr<platform::EventLoop> loop_;
  Folders folders_;
  // Toggle guard, hotkey table; its window is looked up on each use.
  presence::Presence presence_;
  // Lets the page rest after a minute hidden; its timer runs on loop_.
  presence::PageRest rest_;
  // Facilities, in their order of registration.
  std::unique_ptr<presence::MainThreadChannel> instance_;  // 1: single-instance guard
  std::shared_ptr<relay::Relay> relay_;                    // 2: HTTP relay
  std::shared_ptr<opener::Opener> opener_;                 // 3: URL opener
  std::shared_ptr<vault::Vault> vault_;                    // token_get, token_set, token_clear
  // The commands hold the facilities above; going first, they let go of them first.
  bridge::Registry registry_;
  // The application context.
  assets::Table assets_;
  std::string content_policy_;
  std::unique_ptr<platform::MainThreadWindow> window_;
  // From the set-up routine: the updater's transfers, and the installer that the
  // updater and the restart facility share. The global shortcuts are held by presence_
  // (it routes F3 to the window).
  std::shared_ptr<updater::Net> update_net_;
  std::shared_ptr<updater::Installer> installer_;
  bool ready_ = false;
  std::vector<std::function<void()>> held_;  // until ready_
  bool ended_ = false;
};

}  // namespace zelvo::host
