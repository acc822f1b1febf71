// minisign signatures and public keys. A signature file that verifies binds the data
// (the same file never verifies other bytes), the feed's Base64 form answers as the
// file itself does, and a public key that parses reads the same from its canonical
// form. The key and data are a fixed pair; the committed corpus holds their signature.
#include <sodium.h>

#include <string>

#include "fuzz.hpp"
#include "updater/updater.hpp"

namespace {

constexpr std::string_view kPublicKey =
    "untrusted comment: minisign public key B622D185C5FE98C\n"
    "RWSM6V9cGC1iC+iUKHRdOc+NCSoGLdiOAC0Aay5jmp2/FQ5rEhSGy35k\n";
constexpr std::string_view kData = "zelvo";

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvo::updater;
  static const PublicKey key = [] {
    auto k = parse_public_key(kPublicKey);
    ZELVO_FUZZ_CHECK(k.has_value());
    return *k;
  }();
  auto in = zelvo::fuzz::text(data, size);

  auto ok = verify(key, in, bytes(kData));
  if (ok) ZELVO_FUZZ_CHECK(!verify(key, in, bytes("zelvO")));
  auto ok64 = verify_base64(key, base64(in), bytes(kData));
  ZELVO_FUZZ_CHECK(ok.has_value() == ok64.has_value());

  auto parsed = parse_public_key(in);
  if (parsed) {
    // Its canonical file text: a comment, then "Ed" + key id + key in Base64.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(parsed->key_id.data()), parsed->key_id.size());
    raw.append(reinterpret_cast<const char*>(parsed->key.data()), parsed->key.size());
    auto again = parse_public_key("untrusted comment: k\n" + base64(raw) + "\n");
    ZELVO_FUZZ_CHECK(again && again->key == parsed->key && again->key_id == parsed->key_id);
  }
  return 0;
}
