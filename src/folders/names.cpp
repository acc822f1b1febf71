/*
 * Maps an application identifier to its command name by its ".dev" ending.
 */
#include "folders/folders.hpp"

namespace zelvo::folders {

std::string command_name(std::string_view app_id) {
  return app_id.ends_with(".dev") ? "zelvo-dev" : "zelvo";
}

}  // namespace zelvo::folders
