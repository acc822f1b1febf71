/*
 * Copies the running program into a folder named after its version, switches the user's link to
 * that copy, then removes other versions. Copy and link are each prepared under a temporary name
 * and renamed into place, so a run that stops halfway leaves the old link working. The link moves
 * only once the copy is complete, and pruning follows the switch.
 */
#include "platform/linux/self_install.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "updater/updater.hpp"

namespace zelvo::platform::linux_update {
namespace fs = std::filesystem;
namespace {

// Returns true because the switch was handled, even though the install failed; callers return the
// result as it is.
bool fail(const std::string& why, int& status) {
  std::cerr << "zelvo: install failed: " << why << '\n' << std::flush;
  status = 1;
  return true;
}

// Versions other than `keep` and `previous`, oldest first by semantic order.
void prune(const fs::path& versions, const std::string& keep, const std::string& previous) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(versions, ec)) {
    const std::string name = e.path().filename().string();
    // Names that do not parse as versions are left alone.
    if (name == keep || name == previous || !updater::Version::parse(name)) continue;
    fs::remove_all(e.path(), ec);
  }
}

}  // namespace

bool handle_install_switches(const std::vector<std::string>& args, const std::string& app_id,
                             const std::string& version, int& status) {
  const bool install = std::find(args.begin(), args.end(), "--install") != args.end();
  if (!install) return false;
  const bool update = std::find(args.begin(), args.end(), "--update") != args.end();
  std::error_code ec;
  // Resolves to the real executable even when the program was started through the link.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find this program: " + ec.message(), status);
  const fs::path versions = fs::path(g_get_user_data_dir()) / app_id / "versions";
  const fs::path dest = versions / version / "zelvo";
  const fs::path bin_dir = fs::path(g_get_home_dir()) / ".local" / "bin";
  const fs::path link = bin_dir / "zelvo";

  // Skipped when the installed copy runs itself, since source and target would be the same file.
  if (!fs::equivalent(self, dest, ec)) {
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return fail(ec.message(), status);
    const fs::path tmp = dest.string() + ".part";
    fs::copy_file(self, tmp, fs::copy_options::overwrite_existing, ec);
    if (ec || ::chmod(tmp.c_str(), 0755) != 0 || ::rename(tmp.c_str(), dest.c_str()) != 0)
      return fail("cannot write " + dest.string(), status);
  }
  // The version the link pointed at before stays as the one step back.
  std::string previous;
  // A link to versions/0.2.3/zelvo gives 0.2.3; with no link yet, as on a first install, previous
  // stays empty.
  if (auto old = fs::read_symlink(link, ec); !ec) previous = old.parent_path().filename().string();
  fs::create_directories(bin_dir, ec);
  const fs::path fresh = bin_dir / ".zelvo.new";
  // A leftover from an interrupted run would make create_symlink fail.
  fs::remove(fresh, ec);
  fs::create_symlink(dest, fresh, ec);
  if (ec || ::rename(fresh.c_str(), link.c_str()) != 0)
    return fail("cannot point " + link.string() + " at " + dest.string(), status);
  // When the link already named this version, no other version is kept.
  prune(versions, version, previous == version ? "" : previous);

  status = 0;
  if (update) {
    const std::string program = link.string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    g_autoptr(GError) err = nullptr;
    // Returns without waiting for the new program to exit.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err))
      return fail(std::string("cannot start the new version: ") + err->message, status);
  } else {
    std::cout << "Zelvo " << version << " installed in " << link.string() << '\n';
  }
  return true;
}

}  // namespace zelvo::platform::linux_update
