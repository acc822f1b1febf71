// The hand-over message of a second launch: a message that decodes is exactly the
// encoding of what it decoded to, and that encoding decodes back to the same launch.
#include "fuzz.hpp"
#include "presence/presence.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvo::presence;
  auto in = zelvo::fuzz::text(data, size);
  auto launch = decode_launch(in);
  if (!launch) {
    ZELVO_FUZZ_CHECK(!launch.error().empty());
    return 0;
  }
  ZELVO_FUZZ_CHECK(in.size() <= max_launch_message);
  const std::string again = encode_launch(*launch);
  ZELVO_FUZZ_CHECK(again == in);
  auto back = decode_launch(again);
  ZELVO_FUZZ_CHECK(back && *back == *launch);
  (void)wants_toggle(launch->args);
  return 0;
}
