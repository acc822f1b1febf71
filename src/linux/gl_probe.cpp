/*
 * Decides once per process whether the web view uses accelerated compositing. choose_compositing
 * gets the kind of GL from EGL's device list through probed_gl, lets accelerated_compositing weigh
 * it against ZELVO_ACCELERATION, and puts a refusal into the environment for WebKit. Both results
 * stay in statics, so later calls repeat no work.
 */
#include "gl_probe.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glib.h>

#include <array>
#include <cstring>
#include <string_view>

namespace zelvo::gtk {

GlKind probe_gl() {
  auto query_devices =
      reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
      eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_string) return GlKind::unknown;
  std::array<EGLDeviceEXT, 16> devices{};
  EGLint count = 0;
  if (!query_devices(static_cast<EGLint>(devices.size()), devices.data(), &count) || count <= 0)
    return GlKind::unknown;
  // One device without the Mesa marker settles it as hardware; software needs every listed device
  // to carry it.
  for (EGLint i = 0; i < count; ++i) {
    const char* ext = query_string(devices[static_cast<size_t>(i)], EGL_EXTENSIONS);
    // Mesa marks its software device; any other device is a real GPU (or a driver we
    // cannot judge, which we treat as one).
    if (!ext || !std::string_view(ext).contains("EGL_MESA_device_software"))
      return GlKind::hardware;
  }
  return GlKind::software;
}

bool accelerated_compositing(GlKind kind, const char* setting) {
  std::string_view s = setting ? setting : "";
  if (s == "always") return true;
  if (s == "never") return false;
  // An unknown kind counts like hardware, so a failed probe leaves acceleration on.
  return kind != GlKind::software;
}

GlKind probed_gl() {
  static const GlKind kind = probe_gl();
  return kind;
}

bool choose_compositing() {
  static const bool accelerated = [] {
    const bool on = accelerated_compositing(probed_gl(), g_getenv("ZELVO_ACCELERATION"));
    if (!on) g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    return on;
  }();
  return accelerated;
}

}  // namespace zelvo::gtk
