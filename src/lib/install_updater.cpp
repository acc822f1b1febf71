#include "lib/host.hpp"

namespace zelvo::lib {

// Update delivery and restarts are not built yet: their granted commands answer
// "not implemented" through the bridge.
Status install_updater(Host&) { return {}; }
Status install_restart(Host&) { return {}; }

}  // namespace zelvo::lib
