/*
 * Lets one process per app id run. The first launch claims the channel and keeps it in Host; a
 * later one hands over its arguments, working folder and activation token, and the caller is told
 * to exit. The release and reclaim hooks are set in the first process alone, so callers test them
 * before use.
 */
#include <glib.h>

#include <cstdlib>

#include "lib/host.hpp"
#include "platform/linux/instance_channel.hpp"
#include "presence/presence.hpp"

namespace zelvo::lib {

namespace {

presence::Launch this_launch(const Host& host) {
  presence::Launch launch;
  launch.args = host.args;
  g_autofree char* cwd = g_get_current_dir();
  launch.cwd = cwd ? cwd : "";
  // The first variable that is set and not empty wins: an empty XDG_ACTIVATION_TOKEN still lets
  // DESKTOP_STARTUP_ID count.
  for (const char* var : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
    if (const char* token = std::getenv(var); token && *token) {
      launch.activation_token = token;
      break;
    }
  return launch;
}

}  // namespace

std::expected<bool, std::string> install_single_instance(Host& host) {
  presence::Presence& p = presence_of(host);
  auto channel = std::make_shared<platform::posix::InstanceChannel>(host.manifest.identity.app_id);
  auto second = presence::guard_single_instance(
      *channel, this_launch(host),
      [&p](const presence::Launch& launch) { p.on_second_launch(launch); });
  if (!second) return std::unexpected("single-instance guard: " + second.error());
  if (!*second) {
    host.keep.push_back(channel);
    std::weak_ptr<platform::posix::InstanceChannel> weak = channel;
    host.release_single_instance = [weak] {
      if (auto c = weak.lock()) c->release();
    };
    host.reclaim_single_instance = [weak, &p] {
      if (auto c = weak.lock())
        (void)c->claim([&p](const presence::Launch& launch) { p.on_second_launch(launch); });
    };
  }
  return *second;
}

}  // namespace zelvo::lib
