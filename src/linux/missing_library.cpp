/*
 * Parses the loader's error for a library file name, looks that name up in a fixed table, and
 * builds the text from the table row and the system's family. The os-release text is reduced to
 * indexes into kFamilies, and the same index picks both the install command and the package name.
 * Nothing is read from disk or kept between calls, so the result depends on the two arguments
 * alone.
 */
#include "linux/missing_library.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace zelvo::posix {
namespace {

struct Library {
  // Compared whole with the loader's text, version suffix included, so libsodium.so.26 would not
  // match the row for libsodium.so.23.
  std::string_view soname;
  std::string_view name;
  // The package that holds it on each family: Debian and Ubuntu, Fedora, Arch, openSUSE.
  std::array<std::string_view, 4> packages;
};

constexpr Library kLibraries[] = {
    {"libwebkit2gtk-4.1.so.0", "WebKitGTK 4.1",
     {"libwebkit2gtk-4.1-0", "webkit2gtk4.1", "webkit2gtk-4.1", "libwebkit2gtk-4_1-0"}},
    {"libjavascriptcoregtk-4.1.so.0", "WebKitGTK 4.1",
     {"libwebkit2gtk-4.1-0", "webkit2gtk4.1", "webkit2gtk-4.1", "libwebkit2gtk-4_1-0"}},
    {"libsoup-3.0.so.0", "libsoup 3", {"libsoup-3.0-0", "libsoup3", "libsoup3", "libsoup-3_0-0"}},
    {"libgtk-3.so.0", "GTK 3", {"libgtk-3-0", "gtk3", "gtk3", "libgtk-3-0"}},
    {"libgdk-3.so.0", "GTK 3", {"libgtk-3-0", "gtk3", "gtk3", "libgtk-3-0"}},
    {"libsecret-1.so.0", "libsecret", {"libsecret-1-0", "libsecret", "libsecret", "libsecret-1-0"}},
    {"libsodium.so.23", "libsodium", {"libsodium23", "libsodium", "libsodium", "libsodium23"}},
    {"libcurl.so.4", "libcurl", {"libcurl4", "libcurl", "curl", "libcurl4"}},
    {"libbrotlidec.so.1", "Brotli", {"libbrotli1", "libbrotli", "brotli", "libbrotlidec1"}},
    {"libgdk_pixbuf-2.0.so.0", "GDK-Pixbuf",
     {"libgdk-pixbuf-2.0-0", "gdk-pixbuf2", "gdk-pixbuf2", "libgdk_pixbuf-2_0-0"}},
    {"libX11.so.6", "Xlib", {"libx11-6", "libX11", "libx11", "libX11-6"}},
    {"libEGL.so.1", "EGL", {"libegl1", "libglvnd-egl", "libglvnd", "libEGL1"}},
};

struct Family {
  // The space at both ends of the list lets a search for " arch " match whole words only; without
  // it the first or last word would never be found.
  std::string_view ids;  // os-release ID or ID_LIKE words of the family
  std::string_view name;
  std::string_view install;  // the command, before the package's name
};

constexpr Family kFamilies[] = {
    {" debian ubuntu ", "Debian and Ubuntu", "sudo apt install "},
    {" fedora rhel centos ", "Fedora", "sudo dnf install "},
    {" arch ", "Arch Linux", "sudo pacman -S "},
    {" opensuse suse opensuse-leap opensuse-tumbleweed sles ", "openSUSE", "sudo zypper install "},
};

// The value of KEY= in os-release, quotes taken off.
std::string field(std::string_view text, std::string_view key) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The '=' must follow the key directly, so "ID" skips the line ID_LIKE=debian, where '_' comes
    // next.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      line.remove_prefix(key.size() + 1);
      // A lone quote character is left as it is: with size 1, the length size() - 2 below would
      // wrap around.
      if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
          line.back() == line.front())
        line = line.substr(1, line.size() - 2);
      return std::string(line);
    }
  }
  return {};
}

// The families of this system: its ID first, then those it is like.
std::vector<std::size_t> families_of(std::string_view os_release) {
  std::vector<std::size_t> out;
  // A missing key gives an empty string, so the joining space may leave empty words, which the
  // loop skips.
  std::string words = field(os_release, "ID") + " " + field(os_release, "ID_LIKE");
  for (std::size_t at = 0; at < words.size();) {
    std::size_t end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    const std::string word = " " + words.substr(at, end - at) + " ";
    at = end + 1;
    if (word == "  ") continue;
    for (std::size_t f = 0; f < std::size(kFamilies); ++f)
      if (kFamilies[f].ids.find(word) != std::string_view::npos) {
        // ID=ubuntu with ID_LIKE=debian names family 0 twice, and it is kept once, at its first
        // place.
        if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
      }
  }
  return out;
}

}  // namespace

std::optional<std::string> missing_library_text(std::string_view loader_error,
                                                std::string_view os_release) {
  constexpr std::string_view kMissing = ": cannot open shared object file";
  const std::size_t colon = loader_error.find(kMissing);
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view soname = loader_error.substr(0, colon);
  const Library* lib = nullptr;
  for (const Library& l : kLibraries)
    if (l.soname == soname) lib = &l;
  // A library outside the table gives no text, even when the loader did report it missing.
  if (!lib) return std::nullopt;

  std::string out = "Zelvo cannot start: it needs " + std::string(lib->name) + " (" +
                    std::string(soname) + "), which is not installed.\n";
  const auto families = families_of(os_release);
  if (!families.empty()) {
    // Only the closest family is used: ID=rocky is unknown, but ID_LIKE="rhel centos fedora" gives
    // index 1, hence "sudo dnf install libsodium" for libsodium.so.23.
    const Family& f = kFamilies[families.front()];
    out += "Install it with: " + std::string(f.install) +
           std::string(lib->packages[families.front()]) + "\n";
    return out;
  }
  // Reached when os-release is empty or names no known family.
  out += "Install it with your distribution's package manager:\n";
  for (std::size_t f = 0; f < std::size(kFamilies); ++f)
    out += "  " + std::string(kFamilies[f].name) + ": " + std::string(kFamilies[f].install) +
           std::string(lib->packages[f]) + "\n";
  return out;
}

}  // namespace zelvo::posix
