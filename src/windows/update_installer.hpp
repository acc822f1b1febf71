// Installing a verified update and restarting, on Windows. The verified file, in its
// own private temporary folder, gets the name of its package kind and is started
// through the shell's "open" verb: the NSIS installer with /P /UPDATE (progress shown,
// nothing asked; it waits for this process to end, replaces the program and starts the
// new version), a Windows Installer package through the system's msiexec.exe with
// /i <package> /passive ZELVO_RELAUNCH=1 (the package then starts the new version).
// The single-instance claim is given up before anything starts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "updater/updater.hpp"

namespace zelvo::windows_update {

struct Options {
  std::string bundle_type;  // "nsis" or "msi"
  // Gives up the single-instance claim; claim() takes it again when the start failed.
  std::function<void()> release_claim;
  std::function<void()> claim;
  // The host's end-of-run work, done before the process ends with status 0.
  std::function<void()> at_exit;
  // The system's msiexec.exe; empty: the one in the system folder.
  std::filesystem::path msiexec;
};

// What the shell is asked to open.
struct Command {
  std::filesystem::path file;     // the program started
  std::wstring parameters;        // its command line after the program
  std::filesystem::path package;  // where the verified file must be, by its kind
};

// The start of the package `file` of `version` for this package kind.
std::expected<Command, std::string> command_for(std::string_view bundle_type,
                                                const std::filesystem::path& folder,
                                                std::string_view version,
                                                const std::filesystem::path& msiexec);

// The refusal text for a failed ShellExecuteExW: the system's own text for the common
// causes, "ShellExecuteW failed with code N" for the rest.
std::string shell_error_text(std::uint32_t code);

class Installer final : public updater::Installer {
 public:
  explicit Installer(Options options) : o_(std::move(options)) {}
  std::expected<void, std::string> install(const updater::Release& release,
                                           updater::Download& file) override;
  std::expected<void, std::string> restart() override;
  [[noreturn]] void exit_now() override;

 private:
  std::expected<void, std::string> open(const std::filesystem::path& file,
                                        const std::wstring& parameters,
                                        const std::filesystem::path& folder);
  Options o_;
};

}  // namespace zelvo::windows_update
