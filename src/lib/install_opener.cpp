#include "lib/host.hpp"

namespace zelvo::lib {

Status install_opener(Host&) { return {}; }

}  // namespace zelvo::lib
