/*
 * Converts secrets between UTF-8 and UTF-16LE and builds the names of the Windows entry. Both
 * UTF-16 conversions walk their input twice, first to validate and measure, then to fill a Secret
 * of exactly that size. The two passes must therefore agree on the length of every code point.
 */
#include <cstdint>

#include "text/text.hpp"
#include "vault/vault.hpp"

namespace zelvo::vault::codec {

namespace {

// Reads one code point of well-formed UTF-8 at `i`, advancing `i`; nullopt when the
// sequence there is malformed.
std::optional<char32_t> next_utf8(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len;
  // `min` is the smallest value that needs this sequence length; it exposes overlong forms once
  // the bits are assembled.
  char32_t cp, min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // Needs i < s.size() on entry, or the subtraction would wrap. On failure `i` stays where it was.
  if (s.size() - i < len) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // C0 80, for example, assembles to 0, below the two-byte minimum of 0x80, and is refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

// Must match the number of bytes put_utf8 writes, because decode_utf16le sizes its buffer from it.
std::size_t utf8_length(char32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Does no bounds check; returns the position after the last byte written, so calls can be chained.
char* put_utf8(char* out, char32_t cp) {
  auto put = [&](unsigned v) { *out++ = static_cast<char>(v); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
  return out;
}

// Walks UTF-16LE code units as code points; false on an unpaired surrogate.
template <typename Fn>
bool each_utf16le(std::span<const std::byte> bytes, Fn&& fn) {
  auto unit = [&](std::size_t k) {
    return static_cast<char16_t>(std::to_integer<unsigned>(bytes[2 * k]) |
                                 (std::to_integer<unsigned>(bytes[2 * k + 1]) << 8));
  };
  // An odd trailing byte would be ignored here, so the caller checks for even length first.
  std::size_t n = bytes.size() / 2;
  for (std::size_t k = 0; k < n; ++k) {
    char32_t u = unit(k);
    // A low surrogate is legal only after a high one, and those are consumed in pairs below.
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 == n) return false;
      char32_t low = unit(k + 1);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      ++k;
    }
    fn(u);
  }
  return true;
}

}  // namespace

bool valid_utf8(std::string_view bytes) { return text::valid_utf8(bytes); }

std::expected<Secret, std::string> decode_utf8(std::string_view bytes) {
  if (!valid_utf8(bytes)) return std::unexpected(std::string(kNotUtf8));
  return Secret(bytes);
}

WindowsEntry windows_entry(std::string_view service, std::string_view account) {
  return {std::string(account) + "." + std::string(service), std::string(account)};
}

std::expected<Secret, std::string> encode_utf16le(std::string_view utf8) {
  // Sized first so the secret is written once, into its final buffer.
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    auto cp = next_utf8(utf8, i);
    if (!cp) return std::unexpected(std::string(kNotUtf8));
    units += *cp >= 0x10000 ? 2 : 1;
  }
  Secret out(units * 2);
  char* p = out.data();
  auto put = [&](char32_t u) {
    *p++ = static_cast<char>(u & 0xFF);
    *p++ = static_cast<char>(u >> 8);
  };
  for (std::size_t i = 0; i < utf8.size();) {
    // Dereferenced without a check because the first pass already decoded this same text
    // successfully.
    char32_t cp = *next_utf8(utf8, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // The reverse of the pairing above: 0x1F600 becomes D83D then DE00, stored as bytes 3D D8 00
      // DE.
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

std::expected<Secret, std::string> decode_utf16le(std::span<const std::byte> bytes) {
  std::size_t length = 0;
  if (bytes.size() % 2 != 0 ||
      !each_utf16le(bytes, [&](char32_t cp) { length += utf8_length(cp); }))
    return std::unexpected(std::string(kNotUtf8));
  Secret out(length);
  char* p = out.data();
  // The result can be ignored, as the measuring pass accepted these bytes. Empty input gives an
  // empty secret.
  each_utf16le(bytes, [&](char32_t cp) { p = put_utf8(p, cp); });
  return out;
}

}  // namespace zelvo::vault::codec
