#include <iostream>

#include "lib/host.hpp"
#include "relay/relay.hpp"

namespace zelvo::lib {

// Registers relay:fetch and relay:fetch_cancel; the other granted relay commands
// (fetch_send, fetch_read_body, fetch_cancel_body) are not part of our protocol and
// answer "not implemented" through the bridge.
Status install_relay(Host& host) {
  const auto* grant =
      host.manifest.permissions.find(host.manifest.permissions.window_label, "relay", "fetch");
  if (!grant) return std::unexpected(std::string("the permission set grants no relay:fetch"));
  relay::Options options;
  options.scope = bridge::Scope(grant->scope);
  options.main = host.main;
  if (auto file = relay::default_cookie_file(host.manifest.identity.app_id))
    options.cookie_file = *file;
  else
    std::cerr << "zelvo: cookies are kept for this run only: " << file.error() << '\n'
              << std::flush;
  auto created = relay::Relay::create(std::move(options));
  if (!created) return std::unexpected(created.error());
  std::shared_ptr<relay::Relay> r = std::move(*created);
  relay::install(host.registry, r);
  host.keep.push_back(r);
  host.at_exit.push_back([r] { r->shutdown(); });
  return {};
}

}  // namespace zelvo::lib
