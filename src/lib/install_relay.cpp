#include "lib/host.hpp"

namespace zelvo::lib {

// Granted relay commands answer "not implemented" until the relay is built.
Status install_relay(Host&) { return {}; }

}  // namespace zelvo::lib
