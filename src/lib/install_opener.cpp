/*
 * Sets up opening addresses outside the app: one Opener, bound to the scope of the main window's
 * opener:open_url grant, serves both the bridge and host.open_external. Without that grant
 * start-up stops here.
 */
#include <iostream>

#include "lib/host.hpp"
#include "opener/opener.hpp"
#include "platform/linux/gio_launcher.hpp"

namespace zelvo::lib {

Status install_opener(Host& host) {
  const auto* grant =
      host.manifest.permissions.find(host.manifest.permissions.window_label, "opener", "open_url");
  if (!grant) return std::unexpected(std::string("the permission set grants no opener:open_url"));
  auto opener = std::make_shared<opener::Opener>(bridge::Scope(grant->scope),
                                                 std::make_unique<platform::gio::Launcher>());
  opener::install(host.registry, opener);
  host.keep.push_back(opener);
  // Navigations away from the document and new windows go through the same scope.
  std::weak_ptr<opener::Opener> weak = opener;
  // Holds the opener weakly, so a call made after it is gone does nothing.
  host.open_external = [weak](const std::string& url) {
    auto o = weak.lock();
    if (!o) return;
    o->open_url(url, [](opener::Opened r) {
      if (!r) std::cerr << "zelvo: " << r.error() << '\n' << std::flush;
    });
  };
  return {};
}

}  // namespace zelvo::lib
