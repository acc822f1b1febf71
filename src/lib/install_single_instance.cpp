#include "lib/host.hpp"

namespace zelvo::lib {

std::expected<bool, std::string> install_single_instance(Host&) { return false; }

}  // namespace zelvo::lib
