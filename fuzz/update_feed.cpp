// The update feed's answer: the first byte picks the status (204, 200 or another),
// the rest is the body. A release is only ever offered when it is newer than the
// running version, with an address and a signature; failures are one line.
#include "fuzz.hpp"
#include "updater/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvo::updater;
  if (size == 0) return 0;
  static const long kStatuses[] = {200, 204, 200, 404, 500, 200, 302, 200};
  const long status = kStatuses[data[0] % 8];
  Target t;
  t.current_version = "0.2.3";
  auto release = read_feed(status, zelvo::fuzz::text(data + 1, size - 1), t);
  if (!release) {
    ZELVO_FUZZ_CHECK(!release.error().empty() && release.error().find('\n') == std::string::npos);
    return 0;
  }
  if (!*release) return 0;
  ZELVO_FUZZ_CHECK(status == 200);
  const auto& r = **release;
  ZELVO_FUZZ_CHECK(r.version > *Version::parse(t.current_version));
  ZELVO_FUZZ_CHECK(!r.url.empty() && !r.signature.empty());
  if (r.pub_date) ZELVO_FUZZ_CHECK(check_rfc3339(*r.pub_date).has_value());
  // As the check's answer hands it to the page.
  const Json answer{{"version", r.version.str()}, {"rawJson", r.raw}};
  (void)answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}
