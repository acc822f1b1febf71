// Installing a verified update and restarting, on Linux: the per-user kind writes the
// new executable under the versions folder and starts it as `zelvo --install --update`;
// the Debian kind hands the package to apt-get through pkexec. Both give up the
// single-instance claim before anything starts, so the new program is the primary.
#pragma once

#include <functional>
#include <string>

#include "updater/updater.hpp"

namespace zelvo::linux_update {

struct Options {
  std::string app_id;       // names the per-user folders
  std::string bundle_type;  // "local" or "deb"
  // Gives up the single-instance claim (lock and socket); claim() takes it again when
  // starting the new program failed.
  std::function<void()> release_claim;
  std::function<void()> claim;
  // The host's end-of-run work, done before the process ends with status 0.
  std::function<void()> at_exit;
};

class Installer final : public updater::Installer {
 public:
  explicit Installer(Options options) : o_(std::move(options)) {}
  std::expected<void, std::string> install(const updater::Release& release,
                                           updater::Download& file) override;
  std::expected<void, std::string> restart() override;
  [[noreturn]] void exit_now() override;

 private:
  std::expected<void, std::string> start(const std::vector<std::string>& argv);
  Options o_;
};

// The program a restart starts: for a per-user install the current link in
// ~/.local/bin (the new version after an update), otherwise this executable's file,
// or the file that replaced it when it was deleted.
std::string current_program(const std::string& app_id);

}  // namespace zelvo::linux_update
