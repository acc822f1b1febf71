#include "linux/switches.hpp"

#include <glib.h>
#include <unistd.h>

#include <chrono>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "files/files.hpp"
#include "install/install.hpp"
#include "linux/secret_store.hpp"
#include "manifest/manifest.hpp"
#include "vault/vault.hpp"

namespace zelvo::platform::switches {
namespace {

// Runs a tool by argv through GLib, without a shell, when it is on PATH.
void run_tool_if_present(const std::vector<std::string>& argv) {
  if (argv.empty()) return;
  g_autofree char* path = g_find_program_in_path(argv.front().c_str());
  if (!path) return;
  std::vector<char*> args;
  args.push_back(path);
  for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
  args.push_back(nullptr);
  // The caches are a convenience of the desktop; a tool that fails changes nothing of ours.
  g_spawn_sync(nullptr, args.data(), nullptr,
               GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
               nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

std::optional<int> handle(const std::vector<std::string>& launch) {
  std::vector<std::string> args(launch.begin() + (launch.empty() ? 0 : 1), launch.end());
  // The common case, a plain launch, decides without building anything.
  if (install::parse(args) == install::Action::run) return std::nullopt;

  const auto& m = manifest::builtin();
  install::Switches sw;
  sw.product = {m.identity.app_id, m.identity.product, m.identity.version};
  sw.bundle_type = std::string(install::bundle_type());
  sw.self = files::own_executable();
  sw.run_tool = run_tool_if_present;
  sw.clear_keyring = [&m]() -> std::expected<void, std::string> {
    // The store answers on the main loop: run one until it has.
    auto store = std::make_shared<platform::secret::SecretServiceStore>(
        m.identity.product + " session token",
        platform::secret::Limits{.call = std::chrono::seconds(20)});
    std::optional<std::expected<void, std::string>> result;
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    vault::Vault(store, m.identity.app_id).clear([&](std::expected<void, std::string> r) {
      result = std::move(r);
      g_main_loop_quit(loop);
    });
    if (!result) g_main_loop_run(loop);
    return *result;
  };
  sw.exec = [](const install::fs::path& program) -> std::string {
    std::cout.flush();
    std::cerr.flush();
    const std::string p = program.string();
    char* child[] = {const_cast<char*>(p.c_str()), nullptr};
    ::execv(p.c_str(), child);
    return std::strerror(errno);
  };
  return install::handle(args, sw, std::cout, std::cerr);
}

}  // namespace zelvo::platform::switches
