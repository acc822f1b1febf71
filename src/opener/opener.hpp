// The URL opener: hands addresses of its URL scope to the desktop's default handler
// (the user's browser); anything else is refused and nothing is opened.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "platform/main_thread.hpp"

namespace zelvo::opener {

using Opened = std::expected<void, std::string>;

// Opens an address with the desktop's default handler for its scheme.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // `done` runs once on the main thread, when the handler has been asked to open it.
  virtual void launch(const std::string& uri, std::function<void(Opened)> done) = 0;
};

// The launcher as the host holds it, with the main-thread rule held by the type: the
// desktop's handler is asked on the main thread (GIO answers through the main loop),
// and a launch asked for elsewhere posts itself there.
class MainThreadLauncher final : public Launcher {
 public:
  // `main` outlives the launcher.
  MainThreadLauncher(std::unique_ptr<Launcher> launcher, platform::MainThread& main)
      : launcher_(std::move(launcher)), main_(main) {}
  void launch(const std::string& uri, std::function<void(Opened)> done) override {
    // A launch posted after the launcher went is let go with its `done`.
    main_.run_or_post(
        [weak = std::weak_ptr<Launcher>(launcher_), uri, done = std::move(done)]() mutable {
          if (auto l = weak.lock()) l->launch(uri, std::move(done));
        });
  }

 private:
  std::shared_ptr<Launcher> launcher_;
  platform::MainThread& main_;
};

inline constexpr std::string_view kRefusal = "Not allowed to open url ";

class Opener {
 public:
  Opener(bridge::Scope scope, std::unique_ptr<Launcher> launcher);

  // Checks the address against the scope first; a miss fails with kRefusal and the
  // address, synchronously, and the launcher is never called.
  void open_url(std::string_view url, std::function<void(Opened)> done);

 private:
  bridge::Scope scope_;
  std::unique_ptr<Launcher> launcher_;
};

// opener:open_url {url} answers null once the address is handed over.
void install(bridge::Registry& registry, std::shared_ptr<Opener> opener);

}  // namespace zelvo::opener
