// The window and application facilities as the UI document sees them: minimise,
// close, move with the pointer, the maximise toggle of a double press on a drag
// region, and the product version.
#pragma once

#include <functional>
#include <string>

#include "bridge/bridge.hpp"
#include "platform/window.hpp"

namespace zelvo::windowops {

// Registers window:minimize, window:close, window:start_dragging,
// window:internal_toggle_maximize and app:version. `window` is asked each time, so
// the commands answer (doing nothing) once the window is gone; a window operation's
// failure is ignored and every command answers null, except app:version.
void install(bridge::Registry& registry, std::function<platform::Window*()> window,
             std::string version);

}  // namespace zelvo::windowops
