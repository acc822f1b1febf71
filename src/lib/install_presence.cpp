#include "lib/host.hpp"

namespace zelvo::lib {

Status install_presence_commands(Host& host) {
  for (const char* name : {"window_toggle", "f3_everywhere"})
    host.registry.add_host_command(name, bridge::not_implemented());
  return {};
}

Status install_global_shortcut(Host&) { return {}; }

void settle_main_window(Host& host) {
  if (!host.window) return;
  const platform::Size size{host.manifest.window.width, host.manifest.window.height};
  host.window->set_min_size(size);
  host.window->set_max_size(size);
  host.window->set_size(size);
  host.window->show();
  host.window->focus();
}

}  // namespace zelvo::lib
