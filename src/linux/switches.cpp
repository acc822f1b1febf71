#include "linux/switches.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

#include "files/files.hpp"
#include "install/install.hpp"
#include "manifest/manifest.hpp"
#include "text/text.hpp"
#include "vault/vault.hpp"

namespace zelvo::linux_switches {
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

// Whether the session has a Secret Service, running or startable: without a session
// bus, or with none on it, no keyring can hold the sign-in.
bool secret_service_present() {
  g_autoptr(GError) err = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) return false;
  const auto ask = [&](const char* method, GVariant* args, const char* type) -> GVariant* {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(type),
                                       G_DBUS_CALL_FLAGS_NONE, 5'000, nullptr, nullptr);
  };
  constexpr const char* kName = "org.freedesktop.secrets";
  g_autoptr(GVariant) owned = ask("NameHasOwner", g_variant_new("(s)", kName), "(b)");
  // A bus that does not answer could still have one: the purge then tries.
  if (!owned) return true;
  gboolean has = FALSE;
  g_variant_get(owned, "(b)", &has);
  if (has) return true;
  g_autoptr(GVariant) names = ask("ListActivatableNames", nullptr, "(as)");
  if (!names) return true;
  g_autofree const char** list = nullptr;
  g_variant_get(names, "(^a&s)", &list);
  for (const char** n = list; n && *n; ++n)
    if (g_strcmp0(*n, kName) == 0) return true;
  return false;
}

}  // namespace

std::optional<int> handle(const std::vector<std::string>& launch, const StoreFactory& make_store) {
  std::vector<std::string> args(launch.begin() + (launch.empty() ? 0 : 1), launch.end());
  // The common case, a plain launch, decides without building anything.
  if (install::parse(args) == install::Action::run) return std::nullopt;

  const auto& m = manifest::builtin();
  install::Switches sw;
  sw.product = {m.identity.app_id, m.identity.product, m.identity.version};
  sw.bundle_type = std::string(install::bundle_type());
  sw.self = files::own_executable();
  sw.run_tool = run_tool_if_present;
  sw.clear_keyring = [&m, &make_store]() -> std::expected<void, std::string> {
    // The store answers on the main loop: run one until it has.
    auto store = make_store(m.identity.product + " session token");
    std::optional<std::expected<void, vault::Error>> result;
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    vault::Vault(store, m.identity.app_id).clear([&](std::expected<void, vault::Error> r) {
      result = std::move(r);
      g_main_loop_quit(loop);
    });
    if (!result) g_main_loop_run(loop);
    if (!*result) return std::unexpected(std::move(result->error().message));
    return {};
  };
  sw.keyring_present = secret_service_present;
  sw.exec = [](const install::fs::path& program) -> std::string {
    std::cout.flush();
    std::cerr.flush();
    const std::string p = program.string();
    char* child[] = {const_cast<char*>(p.c_str()), nullptr};
    ::execv(p.c_str(), child);
    return text::errno_text();
  };
  return install::handle(args, sw, std::cout, std::cerr);
}

}  // namespace zelvo::linux_switches
