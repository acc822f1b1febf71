// Installing this executable for one user and removing it again, and the command-line
// switches that do so before any window exists. A per-user install is a versions
// folder under the data home, a link on PATH renamed over the old one, and the desktop
// entry and icons written from copies compiled into the executable; every file is
// written under a temporary name and renamed into place, so an interrupted run leaves
// the previous install working.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "folders/folders.hpp"

namespace zelvo::install {

namespace fs = std::filesystem;

// The package kind this executable was built as: "deb" for the Debian package's
// program, "local" for everything else (the per-user file, a plain build).
std::string_view bundle_type();

struct Product {
  std::string app_id;   // names the per-user folders, the desktop entry and the icons
  std::string name;     // "Zelvo"
  std::string version;  // this executable's version, a safe folder name
};

// Where a per-user install and the user's data live (folders::install_layout).
using Layout = folders::InstallLayout;
using folders::program_path;

// Copies `from` to versions/<version>/zelvo through a temporary name, synced and
// executable; the folder never holds a half-written program. Returns its path.
std::expected<fs::path, std::string> stage(const Layout& layout, std::string_view version,
                                           const fs::path& from);

// The version that ~/.local/bin/zelvo points at, when it points into versions/.
std::optional<std::string> linked_version(const Layout& layout);

// A file the install writes, relative to the data home's icons/hicolor folder.
struct Icon {
  std::string size;  // "32x32", "128x128", "256x256" or "scalable"
  std::string ext;   // "png" or "svg"
  std::span<const unsigned char> bytes;
};

// The compiled-in copies: the icons and the desktop entry's template, whose
// @APP_ID@ and @EXEC@ the install fills in (the Debian package fills in the same).
std::span<const Icon> builtin_icons();
std::string_view builtin_desktop_template();

// The desktop entry for a program at `exec` (quoted as the entry format requires).
std::string desktop_entry(std::string_view app_id, const fs::path& exec);

struct Options {
  Product product;
  Layout layout;
  fs::path self;  // the running executable
  // Runs a desktop tool given as argv when it is on PATH; failures are not ours to fix.
  std::function<void(const std::vector<std::string>& argv)> run_tool;
  // Called before each step ("stage", "link", "desktop", "prune"); an error stops the
  // install there, as a crash would. Tests use it; nil otherwise.
  std::function<std::expected<void, std::string>(std::string_view step)> before_step;
};

struct Installed {
  fs::path program;                     // versions/<version>/zelvo
  std::optional<std::string> previous;  // the version kept for one step back
};

// Installs `self` as this version: stage, swap the link, desktop entry and icons,
// remove versions older than the previous one, refresh the desktop's caches.
std::expected<Installed, std::string> install(const Options& options);

// Removes the per-user install (link, versions, desktop entry, icons) and keeps the
// user's data. With `purge`, also the data and cache folders, and the keyring item
// through `clear_keyring`. Every step is tried; the failures are reported together.
std::expected<void, std::string> uninstall(
    const Options& options, bool purge,
    const std::function<std::expected<void, std::string>()>& clear_keyring);

// The switches, decided from the arguments after the program name.
enum class Action { run, install, update, uninstall, purge, version, help };
// run: none of ours (the host starts, or hands over to the running instance).
std::expected<Action, std::string> parse(std::span<const std::string> args);

std::string help_text();

struct Switches {
  Product product;
  std::string bundle_type;
  fs::path self;
  std::function<void(const std::vector<std::string>&)> run_tool;
  std::function<std::expected<void, std::string>()> clear_keyring;
  // Whether a keyring runs that could hold the sign-in; without one, nothing of ours
  // can be left there. Nil: assume one runs.
  std::function<bool()> keyring_present;
  // Starts the installed program in place of this process; returns only on failure.
  std::function<std::string(const fs::path& program)> exec;
};

// Handles this launch's switches. nullopt: none given, the host runs. Otherwise the
// exit status: 0 done, 1 failed (the reason on `err`), 2 a usage error.
std::optional<int> handle(std::span<const std::string> args, const Switches& sw, std::ostream& out,
                          std::ostream& err);

}  // namespace zelvo::install
