/*
 * Checks the reading of minisign keys, the verification of signatures and the comparison of a
 * signed version with the announced one. Real minisign signatures are made for two key pairs, then
 * damaged line by line as text, so that each table row breaks one thing and names the error it
 * must give. A verified signature yields its trusted comment, and the last test covers what is
 * done with such a comment: the version it names has to be the one the feed announced.
 */
#include <gtest/gtest.h>

#include "updater/fixtures.hpp"
#include "updater/updater.hpp"

namespace {

using namespace zelvo::updater;
using zelvo::test::base64;
using zelvo::test::Signer;

// Only a view: the string has to outlive the span, so pass a named string or a member, not a
// temporary kept past the call.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Lines count from 0. In a signature file 0 is the untrusted comment, 1 the signature, 2 the
// trusted comment and 3 the signature over both of those before it. Ask for a line that exists:
// past the last newline, find gives npos, and adding 1 wraps the position back to 0.
std::string line(const std::string& file, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) at = file.find('\n', at) + 1;
  return file.substr(at, file.find('\n', at) - at);
}

std::string replace_line(std::string file, int n, const std::string& text) {
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) at = file.find('\n', at) + 1;
  return file.replace(at, file.find('\n', at) - at, text);
}

// The key pairs are shared by the suite because making one starts the minisign program. The tests
// sign with them but never change the keys.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    a = new Signer();
    b = new Signer();
  }
  static void TearDownTestSuite() {
    delete a;
    delete b;
  }
  // Throws instead of asserting, since gtest's ASSERT macros work only in functions that return
  // void.
  static PublicKey key(const Signer& s) {
    auto k = parse_public_key(s.public_key());
    if (!k) throw std::runtime_error(k.error());
    return *k;
  }
  static Signer* a;
  static Signer* b;
};
Signer* Minisign::a = nullptr;
Signer* Minisign::b = nullptr;

TEST_F(Minisign, PublicKeyInEitherForm) {
  auto from_base64 = parse_public_key(a->public_key());
  auto from_file = parse_public_key(zelvo::test::read_text(a->pub()));
  ASSERT_TRUE(from_base64 && from_file);
  EXPECT_EQ(from_base64->key, from_file->key);
  // 152 characters are 38 groups of four, which encode a key file of 112 to 114 bytes: the comment
  // line and the key line together.
  EXPECT_EQ(a->public_key().size(), 152u);
  for (const char* bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldR"})
    EXPECT_FALSE(parse_public_key(bad)) << bad;
}

TEST_F(Minisign, Verification) {
  const std::string data = "the release file\n" + std::string(70000, 'z');
  const std::string ed = a->sign(data, true);
  const std::string prehashed = a->sign(data, false);
  // minisign marks the algorithm in the signature line itself.
  ASSERT_EQ(line(ed, 1).substr(0, 2), "RW");         // "Ed"
  // Two Base64 characters show 12 bits: the whole first byte and the upper half of the second. "E"
  // then "D" (0x45 0x44) starts 010001 010100, which is "RU"; with "d" (0x64) it starts 010001
  // 010110, which is "RW".
  ASSERT_EQ(line(prehashed, 1).substr(0, 2), "RU");  // "ED"
  std::string altered = data;
  // Index 12345 lies in the run of z, and the flipped bit makes it "{". The length stays the same,
  // so only the content can give the change away.
  altered[12345] ^= 1;

  // The expected errors also fix the order of the checks. A signature line taken from another file
  // breaks the trusted comment's signature too, yet the error must be about the bytes, so those
  // are checked first. That line comes from the same key, or the error would be about the key
  // instead.
  struct Case {
    const char* name;
    std::string signature;  // Base64 of the signature file, as the feed carries it
    std::string data;
    std::string error;  // empty: valid
  } cases[] = {
      {"Ed, valid", base64(ed), data, ""},
      {"ED, valid", base64(prehashed), data, ""},
      {"ED, one byte changed", base64(prehashed), altered,
       "the update's signature does not match its bytes"},
      {"Ed, one byte changed", base64(ed), altered,
       "the update's signature does not match its bytes"},
      {"Ed, one byte missing", base64(ed), data.substr(1),
       "the update's signature does not match its bytes"},
      {"another key", base64(b->sign(data)), data, "the update was signed with another key"},
      {"truncated", base64(prehashed.substr(0, prehashed.size() / 2)), data,
       "the update signature could not be decoded: "},
      {"not Base64", "not*base64", data,
       "the update signature could not be decoded: the signature is not Base64"},
      {"the file's text, not its Base64", prehashed, data,
       "the update signature could not be decoded: "},
      {"tampered trusted comment",
       base64(replace_line(prehashed, 2, "trusted comment: version 9.9.9")), data,
       "the signature's trusted comment was altered"},
      {"trusted comment with spaces added",
       base64(replace_line(prehashed, 2, line(prehashed, 2) + "  ")), data,
       "the signature's trusted comment was altered"},
      {"signature line of another file",
       base64(replace_line(prehashed, 1, line(a->sign("other"), 1))), data,
       "the update's signature does not match its bytes"},
      {"unknown algorithm", base64(replace_line(prehashed, 1, "Ex" + line(prehashed, 1).substr(2))),
       data, "the update signature could not be decoded: "},
  };
  const PublicKey k = key(*a);
  for (const auto& c : cases) {
    auto r = verify_base64(k, c.signature, bytes(c.data));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, "zelvo test") << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // Compared as a prefix, because some messages end in a detail that the table leaves open.
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
    }
  }
}

// The comment has to start with "zelvo", one space and the version; a file name may follow. The
// match is exact, down to the build part: 0.4.0+b6 is refused for 0.4.0+b5, although semantic
// versioning ranks the two as equal.
TEST(SignedVersion, TheTrustedCommentMustNameTheAnnouncedVersion) {
  const auto v = [](const char* text) { return *Version::parse(text); };
  struct Case {
    const char* comment;
    const char* announced;
    std::string error;  // empty: accepted
  } cases[] = {
      {"zelvo 0.4.0", "0.4.0", ""},
      {"zelvo 0.4.0 zelvo-0.4.0-linux-x86_64", "0.4.0", ""},
      {"zelvo 0.4.0-rc.1+b5", "0.4.0-rc.1+b5", ""},
      {"zelvo 0.2.3 zelvo_0.2.3_amd64.deb", "0.4.0",
       "the signed file is version 0.2.3, not the announced 0.4.0"},
      {"zelvo 0.4.0+b6", "0.4.0+b5", "the signed file is version 0.4.0+b6, not the announced"},
      {"zelvo 0.4.0-rc.1", "0.4.0", "the signed file is version 0.4.0-rc.1, not"},
      {"timestamp:1766322000\tfile:zelvo", "0.4.0", "the update's signature does not name"},
      {"zelvo  0.4.0", "0.4.0", "the update's signature does not name"},
      {"Zelvo 0.4.0", "0.4.0", "the update's signature does not name"},
      {"", "0.4.0", "the update's signature does not name"},
  };
  for (const auto& c : cases) {
    auto r = check_signed_version(c.comment, v(c.announced));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.comment << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.comment;
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.comment << ": " << r.error();
    }
  }
}

}  // namespace
