/*
 * Checks the conversions a secret goes through on its way to and from storage: UTF-8 validation
 * and decoding, UTF-16LE in both directions, and the naming of a Windows credential entry. Each
 * table pairs raw bytes with the expected result. Decoded and encoded results arrive as Secret
 * objects, so they are copied into strings before being compared.
 */
#include <gtest/gtest.h>

#include "vault/vault.hpp"

namespace zelvo::vault::codec {
namespace {

std::string bytes_of(const Secret& s) { return std::string(s.view()); }

// The span borrows the string's buffer, so the string must outlive it. The explicit size keeps
// embedded zero bytes.
std::span<const std::byte> as_span(const std::string& s) {
  return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

TEST(Utf8, Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The invalid rows probe the edges of the encoding. For example, ED A0 80 carries the bits D, 20
  // and 00, which combine to U+D800, and F4 90 80 80 combines to 0x110000, one past the last code
  // point.
  for (const auto& [b, valid] : std::vector<Case>{
           {"", true},
           {"zlv_abc", true},
           {"\xC3\xA9", true},               // é
           {"\xE2\x82\xAC", true},           // €
           {"\xF0\x9F\x98\x80", true},       // U+1F600
           {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
           {"\x80", false},                  // stray continuation byte
           {"\xC3", false},                  // truncated
           {"\xE2\x82", false},              // truncated
           {"\xC0\x80", false},              // overlong NUL
           {"\xE0\x80\xAF", false},          // overlong '/'
           {"\xED\xA0\x80", false},          // surrogate U+D800
           {"\xF4\x90\x80\x80", false},      // past U+10FFFF
           {"\xF8\x88\x80\x80\x80", false},  // five-byte form
           {"\xC3\x28", false},              // bad continuation
           {"zlv_\xFF", false},
       }) {
    EXPECT_EQ(valid_utf8(b), valid) << testing::PrintToString(b);
    auto decoded = decode_utf8(b);
    EXPECT_EQ(decoded.has_value(), valid);
    if (decoded) {
      EXPECT_EQ(bytes_of(*decoded), b);
    } else {
      EXPECT_EQ(decoded.error(), "Data is not UTF-8 encoded");
    }
  }
}

TEST(WindowsCredential, EntryNames) {
  auto e = windows_entry("gg.zelvo.desktop", "session");
  EXPECT_EQ(e.target_name, "session.gg.zelvo.desktop");
  EXPECT_EQ(e.user_name, "session");
}

// Code units little-endian, no terminator; and back again unchanged.
TEST(WindowsCredential, Utf16LittleEndianBothWays) {
  struct Case {
    std::string text;
    std::string utf16le;
  };
  // Texts with zero bytes need an explicit length, or the literal would end at the first one. For
  // U+1F600, subtracting 0x10000 leaves 0xF600; its upper ten bits give D83D and its lower ten
  // DE00, stored as 3D D8 00 DE.
  for (const auto& [text, utf16le] : std::vector<Case>{
           {"", ""},
           {"zlv_", std::string("z\0l\0v\0_\0", 8)},
           {"\xC3\xA9", std::string("\xE9\0", 2)},
           {"\xE2\x82\xAC", "\xAC\x20"},
           {"\xEF\xBF\xBF", "\xFF\xFF"},                              // U+FFFF, not a surrogate
           {"\xF0\x9F\x98\x80", std::string("\x3D\xD8\x00\xDE", 4)},  // surrogate pair
           {"\xF4\x8F\xBF\xBF", "\xFF\xDB\xFF\xDF"},                  // U+10FFFF
       }) {
    auto encoded = encode_utf16le(text);
    ASSERT_TRUE(encoded) << testing::PrintToString(text);
    EXPECT_EQ(bytes_of(*encoded), utf16le) << testing::PrintToString(text);
    auto decoded = decode_utf16le(as_span(utf16le));
    ASSERT_TRUE(decoded) << testing::PrintToString(utf16le);
    EXPECT_EQ(bytes_of(*decoded), text);
  }
  // The longest token takes 240 bytes.
  EXPECT_EQ(encode_utf16le("zlv_" + std::string(116, 'a'))->size(), 240u);
}

TEST(WindowsCredential, UndecodableSecrets) {
  for (const std::string& bytes : {
           std::string("z\0l\0v", 5),           // odd length
           std::string("\x00", 1),              // odd length
           std::string("\x3D\xD8", 2),          // high surrogate at the end
           std::string("\x3D\xD8\x41\x00", 4),  // high surrogate, then 'A'
           std::string("\x00\xDE\x41\x00", 4),  // lone low surrogate
       }) {
    auto decoded = decode_utf16le(as_span(bytes));
    ASSERT_FALSE(decoded) << testing::PrintToString(bytes);
    // The UTF-16 decoder reports the same text as decode_utf8.
    EXPECT_EQ(decoded.error(), "Data is not UTF-8 encoded");
  }
  // FF cannot occur in UTF-8, so encoding must refuse the input rather than substitute a
  // character.
  EXPECT_FALSE(encode_utf16le("zlv_\xFF"));
}

}  // namespace
}  // namespace zelvo::vault::codec
