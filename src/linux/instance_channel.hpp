// The single-instance guard on Linux: a lock file (flock) and a Unix stream socket,
// mode 0600, both named after the application identifier in the user's runtime
// folder. The running instance serves the socket on the GLib main loop.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "presence/presence.hpp"

namespace zelvo::posix {

// How a second launch looks for the running instance and waits for delivery.
struct Timing {
  int tries = 40;
  std::chrono::milliseconds interval{25};
  std::chrono::milliseconds delivery{10000};
};

class InstanceChannel final : public presence::InstanceChannel {
 public:
  // `dir` is the folder for the lock and the socket; empty means folders::runtime_dir().
  explicit InstanceChannel(std::string app_id, std::string dir = {}, Timing timing = {});
  ~InstanceChannel() override;
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  std::expected<bool, std::string> claim(presence::LaunchHandler on_launch) override;
  presence::HandOver hand_over(const presence::Launch& launch) override;

  // The socket is closed and removed and the lock released.
  void release() override;

  std::string socket_path() const;
  std::string lock_path() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo::posix
