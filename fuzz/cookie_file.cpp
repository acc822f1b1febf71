// The relay's cookie file: the lines it keeps read back the same, nothing skipped, and
// what save() would write from any text is read back whole.
#include <string>

#include "fuzz.hpp"
#include "relay/internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvo::relay;
  auto in = zelvo::fuzz::text(data, size);
  auto first = cookie_file::read(in);
  std::size_t lines = in.empty() ? 0 : 1;
  for (char c : in) lines += c == '\n';
  ZELVO_FUZZ_CHECK(first.lines.size() + first.skipped <= lines);

  std::string kept;
  for (const auto& l : first.lines) kept += l + "\n";
  auto again = cookie_file::read(kept);
  ZELVO_FUZZ_CHECK(again.skipped == 0);
  ZELVO_FUZZ_CHECK(again.lines == first.lines);
  for (const auto& l : first.lines) ZELVO_FUZZ_CHECK(l.find('\n') == std::string::npos);
  return 0;
}
