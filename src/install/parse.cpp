// The switches' grammar, apart from what they do: the executable's small entry reads it
// before anything else loads.
#include <algorithm>

#include "install/install.hpp"

namespace zelvo::install {

// Works in two passes. The first looks only for our switches; with none present, unknown arguments
// are left to the host, so `foo` alone gives `run`. Once one is present the second pass rejects
// anything else, so `foo --install` is an error.
std::expected<Action, std::string> parse(std::span<const std::string> args) {
  static constexpr std::string_view ours[] = {"--install", "--update", "--uninstall", "--purge",
                                              "--version", "--help",   "-h"};
  constexpr std::size_t n = std::size(ours);
  bool seen[n] = {};
  bool any = false;
  for (const auto& a : args) {
    const auto at = std::find(std::begin(ours), std::end(ours), a);
    if (at == std::end(ours)) continue;
    any = true;
    if (seen[at - std::begin(ours)])
      return std::unexpected(std::string("an option is given twice"));
    seen[at - std::begin(ours)] = true;
  }
  if (!any) return Action::run;
  for (const auto& a : args)
    if (std::find(std::begin(ours), std::end(ours), a) == std::end(ours))
      return std::unexpected("unexpected argument " + a);
  // Binds by position, so the names must keep the order of `ours`.
  const auto [install, update, uninstall, purge, version, help, h] = seen;
  // Repeats were refused above, so this equals the number of arguments, and their order does not
  // matter. `--update --install` counts 2 and gives `update`; `--help -h` also counts 2, matches
  // no case and reaches the last error.
  const std::size_t count = std::count(std::begin(seen), std::end(seen), true);
  if (install && count == 1) return Action::install;
  if (install && update && count == 2) return Action::update;
  if (uninstall && count == 1) return Action::uninstall;
  if (uninstall && purge && count == 2) return Action::purge;
  if (version && count == 1) return Action::version;
  if ((help || h) && count == 1) return Action::help;
  if (update && count == 1) return std::unexpected(std::string("--update goes with --install"));
  if (purge && count == 1) return std::unexpected(std::string("--purge goes with --uninstall"));
  return std::unexpected(std::string("these options do not go together"));
}

}  // namespace zelvo::install
