#pragma once

namespace zelvo::gtk {

// Whether the only GL the web process can reach is a software rasteriser (llvmpipe and
// the like, in virtual machines and on machines without a GPU driver). Accelerated
// compositing there spends seconds compiling shaders on the first start and gains
// nothing afterwards, so the web view paints without it.
enum class GlKind { hardware, software, unknown };

// Asks EGL for its devices without creating a display or a context (a few ms).
GlKind probe_gl();
// The same, asked once per process.
GlKind probed_gl();

// The web view's acceleration choice: ZELVO_ACCELERATION=always|never overrides, anything
// else (or unset) follows the probe. True means accelerated compositing.
bool accelerated_compositing(GlKind kind, const char* setting);

// The choice above, made once for the process. Without compositing it also sets
// WEBKIT_DISABLE_COMPOSITING_MODE (unless already set), so that WebKitGTK does not bring
// up EGL and the software rasteriser in this process at all; that variable is read when
// WebKit starts, so the first call must come before it, while one thread runs.
bool choose_compositing();

}  // namespace zelvo::gtk
