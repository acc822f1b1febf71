#include "lib/host.hpp"

namespace zelvo::lib {

Status install_window_ops(Host&) { return {}; }

}  // namespace zelvo::lib
