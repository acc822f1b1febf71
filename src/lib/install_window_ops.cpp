/*
 * Registers the window commands with a getter for host.window, which turns null once the event
 * loop has ended.
 */
#include "lib/host.hpp"
#include "windowops/windowops.hpp"

namespace zelvo::lib {

Status install_window_ops(Host& host) {
  if (!host.window)
    return std::unexpected(std::string("the window operations need the main window"));
  windowops::install(
      host.registry, [&host] { return host.window; }, host.manifest.identity.version);
  return {};
}

}  // namespace zelvo::lib
