#include "linux/update_installer.hpp"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "files/files.hpp"
#include "folders/folders.hpp"

namespace zelvo::linux_update {
namespace fs = std::filesystem;

std::string current_program(const std::string& app_id) {
  const fs::path self = files::own_executable();
  // A per-user install runs from its versions folder; it restarts through the link,
  // which points at whatever version is current by then.
  auto layout = folders::install_layout(app_id);
  if (!layout) return self.string();
  std::error_code ec;
  const auto rel = self.lexically_relative(layout->versions);
  if (!rel.empty() && *rel.begin() != ".." && fs::exists(layout->link, ec))
    return layout->link.string();
  return self.string();
}

std::expected<void, std::string> Installer::start(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The new program must find no running instance, or it would hand itself over to
  // this one, which is about to end.
  if (o_.release_claim) o_.release_claim();
  g_autoptr(GError) err = nullptr;
  if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &err)) {
    if (o_.claim) o_.claim();
    return std::unexpected("could not start " + argv.front() + ": " + err->message);
  }
  return {};
}

std::expected<void, std::string> Installer::install(const updater::Release& release,
                                                    updater::Download& file) {
  const std::string version = release.version.str();
  if (o_.bundle_type == "deb") {
    // apt-get takes a local package only by a path that ends in .deb, and reads a
    // relative one beginning with "-" as an option: the path is always absolute.
    std::error_code abs_ec;
    const fs::path deb = fs::absolute(file.dir->path() / ("zelvo_" + version + ".deb"), abs_ec);
    if (abs_ec) return std::unexpected("could not prepare the package: " + abs_ec.message());
    std::error_code ec;
    fs::rename(file.file, deb, ec);
    if (ec) return std::unexpected("could not prepare the package: " + ec.message());
    file.file = deb;
    std::vector<std::string> apt = {"apt-get", "install", "-y", "--reinstall", deb.string()};
    if (::geteuid() != 0) {
      g_autofree char* pkexec = g_find_program_in_path("pkexec");
      if (!pkexec)
        return std::unexpected(
            std::string("pkexec was not found: the package cannot be installed"));
      apt.insert(apt.begin(), pkexec);
    }
    // After apt-get the private folder goes and the program starts again: the new
    // version when the package went in, the old one when it did not (refused password,
    // broken package), so the user is never left without the app.
    // The script holds the folder (as its owner did) until apt-get is done, so another
    // run's start-up sweep leaves it alone.
    std::string script =
        "d=$1; shift; exec 9<\"$d\"; flock -s 9 2>/dev/null; \"$@\"; rm -rf -- \"$d\"; "
        "exec 9<&-; exec /usr/bin/zelvo";
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh", file.dir->path().string()};
    argv.insert(argv.end(), apt.begin(), apt.end());
    auto started = start(argv);
    if (!started) return started;
    file.dir->keep();
    return {};
  }
  auto layout = folders::install_layout(o_.app_id);
  if (!layout) return std::unexpected("could not install the update: " + layout.error());
  // The install refuses a versions folder that is a link; nothing goes through it either.
  std::error_code link_ec;
  if (fs::is_symlink(fs::symlink_status(layout->versions, link_ec)))
    return std::unexpected("could not install the update: " + layout->versions.string() +
                           " is a symbolic link");
  // Names like "0.3.0-rc.1+b5" are safe folder names; the parser admits nothing else.
  // The versions folder never holds a half-written program.
  const fs::path dest = folders::program_path(*layout, version);
  if (auto placed = files::copy_atomic(file.file, dest, files::Mode::executable); !placed)
    return std::unexpected("could not install the update: " + placed.error());
  return start({dest.string(), "--install", "--update"});
}

std::expected<void, std::string> Installer::restart() {
  return start({current_program(o_.app_id)});
}

void Installer::exit_now() {
  if (o_.at_exit) o_.at_exit();
  std::cout.flush();
  std::cerr.flush();
  ::_exit(0);
}

}  // namespace zelvo::linux_update
