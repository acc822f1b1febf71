// The web view's start-up scripts, injected before the document's own scripts.
#pragma once

#include <string_view>

namespace zelvo::scripts {

// Defines window.__ZELVO__; carries the placeholder "@ZELVO_BRIDGE_KEY@".
std::string_view bridge();
// Moves the window from elements marked data-drag-region.
std::string_view drag_region();
// Hands new-window and modified link clicks to the URL opener.
std::string_view open_links();

}  // namespace zelvo::scripts
