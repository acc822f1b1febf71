#include "linux/update_installer.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "handles/handles.hpp"

namespace zelvo::platform::linux_update {
namespace fs = std::filesystem;
namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

fs::path versions_dir(const std::string& app_id) {
  return fs::path(g_get_user_data_dir()) / app_id / "versions";
}

fs::path user_bin() { return fs::path(g_get_home_dir()) / ".local" / "bin" / "zelvo"; }

// Copies the verified bytes to `dest` through a temporary name, so the versions folder
// never holds a half-written program.
std::expected<void, std::string> place(const fs::path& from, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec)
    return std::unexpected("could not create " + dest.parent_path().string() + ": " + ec.message());
  const fs::path tmp = dest.string() + ".part";
  fs::remove(tmp, ec);
  fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected("could not write " + tmp.string() + ": " + ec.message());
  handles::Fd fd(::open(tmp.c_str(), O_RDONLY | O_CLOEXEC));
  const bool synced = fd && ::fsync(fd.get()) == 0;
  fd.reset();
  if (!synced || ::chmod(tmp.c_str(), 0755) != 0 || ::rename(tmp.c_str(), dest.c_str()) != 0) {
    const std::string why = errno_text(dest.string());
    fs::remove(tmp, ec);
    return std::unexpected("could not install the update: " + why);
  }
  return {};
}

}  // namespace

std::string current_program(const std::string& app_id) {
  std::error_code ec;
  std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (self.ends_with(kDeleted)) self.resize(self.size() - kDeleted.size());
  const fs::path versions = versions_dir(app_id);
  const auto rel = fs::path(self).lexically_relative(versions);
  if (!rel.empty() && *rel.begin() != ".." && fs::exists(user_bin(), ec))
    return user_bin().string();
  return self;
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
    // apt-get takes a local package only by a path that ends in .deb.
    const fs::path deb = file.dir->path() / ("zelvo_" + version + ".deb");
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
    std::string script = "d=$1; shift; \"$@\"; rm -rf -- \"$d\"; exec /usr/bin/zelvo";
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh", file.dir->path().string()};
    argv.insert(argv.end(), apt.begin(), apt.end());
    auto started = start(argv);
    if (!started) return started;
    file.dir->keep();
    return {};
  }
  // Names like "0.3.0-rc.1+b5" are safe folder names; the parser admits nothing else.
  const fs::path dest = versions_dir(o_.app_id) / version / "zelvo";
  if (auto placed = place(file.file, dest); !placed) return placed;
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

}  // namespace zelvo::platform::linux_update
