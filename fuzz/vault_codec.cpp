// The vault's codecs: UTF-8 validation agrees with the relay's independent one, and
// the UTF-16LE form of the Windows entry round-trips both ways.
#include <cstring>
#include <span>

#include "fuzz.hpp"
#include "relay/internal.hpp"
#include "vault/vault.hpp"

// The same bytes make two trips: as UTF-8 text encoded to UTF-16LE and back, then as raw UTF-16LE
// decoded and encoded again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvo;
  auto in = fuzz::text(data, size);
  const bool valid = vault::codec::valid_utf8(in);
  // The relay's function returns text, not a verdict, so an unchanged result is what counts as
  // valid.
  ZELVO_FUZZ_CHECK(valid == (relay::text::valid_utf8(in) == in));

  auto utf8 = vault::codec::decode_utf8(in);
  ZELVO_FUZZ_CHECK(utf8.has_value() == valid);
  if (utf8)
    ZELVO_FUZZ_CHECK(utf8->view() == in);
  else
    ZELVO_FUZZ_CHECK(utf8.error() == vault::kNotUtf8);

  auto utf16 = vault::codec::encode_utf16le(in);
  ZELVO_FUZZ_CHECK(utf16.has_value() == valid);
  if (utf16) {
    ZELVO_FUZZ_CHECK(utf16->size() % 2 == 0);
    auto back = vault::codec::decode_utf16le(utf16->bytes());
    ZELVO_FUZZ_CHECK(back && back->view() == in);
  }

  auto decoded = vault::codec::decode_utf16le(std::as_bytes(std::span(data, size)));
  if (decoded) {
    ZELVO_FUZZ_CHECK(vault::codec::valid_utf8(decoded->view()));
    auto again = vault::codec::encode_utf16le(decoded->view());
    // Equality with the input bytes means the decoder may not drop, repair or normalise anything
    // it accepts.
    ZELVO_FUZZ_CHECK(again && again->view() == in);
  } else {
    ZELVO_FUZZ_CHECK(decoded.error() == vault::kNotUtf8);
  }
  return 0;
}
