// Semantic versions: what parses prints back to a text that parses to the same
// version, and the order is a total order (antisymmetric, consistent with equality).
// The input is two versions separated by a line break.
#include "fuzz.hpp"
#include "updater/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zelvo::updater::Version;
  auto [a_text, b_text] = zelvo::fuzz::split(zelvo::fuzz::text(data, size), '\n');
  auto a = Version::parse(a_text);
  auto b = Version::parse(b_text);
  for (const auto* v : {&a, &b}) {
    if (!*v) continue;
    auto again = Version::parse((*v)->str());
    ZELVO_FUZZ_CHECK(again && *again == **v && again->str() == (*v)->str());
    ZELVO_FUZZ_CHECK(again->build == (*v)->build && again->pre == (*v)->pre);
  }
  if (a && b) {
    auto ab = *a <=> *b;
    auto ba = *b <=> *a;
    ZELVO_FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
    // Build metadata never decides the order.
    if (a->major == b->major && a->minor == b->minor && a->patch == b->patch && a->pre == b->pre)
      ZELVO_FUZZ_CHECK(ab == 0);
  }
  return 0;
}
