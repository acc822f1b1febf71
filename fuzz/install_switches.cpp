// The install switches, read by the executable's entry before anything loads: any
// arguments (split at NUL bytes) give one decision, the same each time; a plain launch
// holds none of our switches, and a refusal names only what was given.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz.hpp"
#include "install/install.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zelvo::install::Action;
  std::vector<std::string> args;
  std::string_view in = zelvo::fuzz::text(data, size);
  while (!in.empty() && args.size() < 64) {
    auto [arg, rest] = zelvo::fuzz::split(in, '\0');
    args.emplace_back(arg);
    in = rest;
  }
  auto action = zelvo::install::parse(args);
  auto again = zelvo::install::parse(args);
  ZELVO_FUZZ_CHECK(action.has_value() == again.has_value());
  static const std::string ours[] = {"--install", "--update", "--uninstall", "--purge",
                                     "--version", "--help",   "-h"};
  const auto is_ours = [](const std::string& a) {
    return std::find(std::begin(ours), std::end(ours), a) != std::end(ours);
  };
  if (!action) {
    ZELVO_FUZZ_CHECK(!action.error().empty());
    ZELVO_FUZZ_CHECK(action.error() == again.error());
    ZELVO_FUZZ_CHECK(std::any_of(args.begin(), args.end(), is_ours));
    constexpr std::string_view kUnexpected = "unexpected argument ";
    if (action.error().starts_with(kUnexpected)) {
      const std::string named = action.error().substr(kUnexpected.size());
      ZELVO_FUZZ_CHECK(std::find(args.begin(), args.end(), named) != args.end());
      ZELVO_FUZZ_CHECK(!is_ours(named));
    }
    return 0;
  }
  ZELVO_FUZZ_CHECK(*action == *again);
  const bool any = std::any_of(args.begin(), args.end(), is_ours);
  ZELVO_FUZZ_CHECK((*action == Action::run) == !any);
  // A decision other than "run" comes only from our switches, and from nothing else.
  if (*action != Action::run) ZELVO_FUZZ_CHECK(std::all_of(args.begin(), args.end(), is_ours));
  return 0;
}
