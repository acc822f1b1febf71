#include "lib/host.hpp"

namespace zelvo::lib {

Status install_vault(Host& host) {
  for (const char* name : {"token_get", "token_set", "token_clear"})
    host.registry.add_host_command(name, bridge::not_implemented());
  return {};
}

}  // namespace zelvo::lib
