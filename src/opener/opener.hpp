// The URL opener: hands addresses of its URL scope to the desktop's default handler
// (the user's browser); anything else is refused and nothing is opened.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"

namespace zelvo::opener {

using Opened = std::expected<void, std::string>;

// Opens an address with the desktop's default handler for its scheme.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // `done` runs once on the main thread, when the handler has been asked to open it.
  virtual void launch(const std::string& uri, std::function<void(Opened)> done) = 0;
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
