/*
 * Gives the installer the icons and the desktop entry template that are linked into the program as
 * byte arrays, each with its length in a symbol of its own. The image bytes and the text are not
 * copied: the views point straight at those arrays and hold for the whole run.
 */
#include <array>

#include "install/install.hpp"

// Defined by the generated resources_gen.cpp (the files of icons/ and packaging/).
#define ZELVO_RESOURCE(name)                         \
  extern "C" const unsigned char zelvo_res_##name[]; \
  extern "C" const unsigned long zelvo_res_##name##_size;
ZELVO_RESOURCE(icon_32)
ZELVO_RESOURCE(icon_128)
ZELVO_RESOURCE(icon_256)
ZELVO_RESOURCE(icon_svg)
ZELVO_RESOURCE(desktop)
#undef ZELVO_RESOURCE

namespace zelvo::install {
namespace {

std::span<const unsigned char> bytes(const unsigned char* p, unsigned long n) {
  return {p, static_cast<std::size_t>(n)};
}

}  // namespace

std::span<const Icon> builtin_icons() {
  // Static because the returned span points into this array; a plain local would be gone before
  // the caller reads it.
  static const std::array<Icon, 4> icons = {{
      {"32x32", "png", bytes(zelvo_res_icon_32, zelvo_res_icon_32_size)},
      {"128x128", "png", bytes(zelvo_res_icon_128, zelvo_res_icon_128_size)},
      {"256x256", "png", bytes(zelvo_res_icon_256, zelvo_res_icon_256_size)},
      {"scalable", "svg", bytes(zelvo_res_icon_svg, zelvo_res_icon_svg_size)},
  }};
  return icons;
}

std::string_view builtin_desktop_template() {
  return {reinterpret_cast<const char*>(zelvo_res_desktop),
          static_cast<std::size_t>(zelvo_res_desktop_size)};
}

}  // namespace zelvo::install
