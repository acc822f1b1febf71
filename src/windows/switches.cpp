/*
 * Answers the switches that end a launch at once, returning an exit status, or nothing when the
 * program should start.
 */
#include "windows/switches.hpp"

#include <algorithm>
#include <iostream>

#include "manifest/manifest.hpp"

namespace zelvo::win32 {

std::optional<int> handle_switches(const std::vector<std::string>& launch) {
  // Drops the program name; the check keeps an empty list from being stepped past its end.
  std::vector<std::string> args(launch.begin() + (launch.empty() ? 0 : 1), launch.end());
  auto has = [&](std::string_view s) { return std::find(args.begin(), args.end(), s) != args.end(); };
  const auto& id = manifest::builtin().identity;
  // Counts only when alone: "--version --toggle" falls through to a normal start.
  if (args.size() == 1 && has("--version")) {
    std::cout << id.product << ' ' << id.version << '\n';
    return 0;
  }
  if (args.size() == 1 && (has("--help") || has("-h"))) {
    std::cout << "Usage: zelvo [--toggle]\n"
                 "       zelvo --version | --help\n"
                 "\n"
                 "Without an option, starts Zelvo, or brings the running window forward.\n"
                 "\n"
                 "  --toggle   show or hide the running window (for a keyboard shortcut)\n"
                 "  --version  print the version\n"
                 "  --help     print this help\n";
    return 0;
  }
  // These match anywhere among the arguments, and the first in this list is named: "--purge
  // --install" reports --install.
  for (std::string_view s : {"--install", "--update", "--uninstall", "--purge"})
    if (has(s)) {
      std::cerr << "zelvo: " << s
                << " is not implemented on Windows: the installer sets up and removes Zelvo\n";
      return 2;
    }
  return std::nullopt;
}

}  // namespace zelvo::win32
