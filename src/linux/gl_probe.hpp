#pragma once

namespace zelvo::gtk {

// Whether the only GL the web process can reach is a software rasteriser (llvmpipe and
// the like, in virtual machines and on machines without a GPU driver). Accelerated
// compositing there spends seconds compiling shaders on the first start and gains
// nothing afterwards, so the web view paints without it.
enum class GlKind { hardware, software, unknown };

// Asks EGL for its devices without creating a display or a context (a few ms).
GlKind probe_gl();

// The web view's acceleration choice: ZELVO_ACCELERATION=always|never overrides, anything
// else (or unset) follows the probe. True means accelerated compositing.
bool accelerated_compositing(GlKind kind, const char* setting);

}  // namespace zelvo::gtk
