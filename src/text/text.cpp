/*
 * Checks, repairs and measures text in single forward passes, with no locale and no state kept
 * between calls. The UTF-8 check and the repair share one step function, whose signed result says
 * both whether a sequence is good and how far to advance, so the two cannot disagree on what is
 * valid.
 */
#include "text/text.hpp"

#include <cstddef>
#include <system_error>

namespace zelvo::text {
namespace {

// The length of the well-formed sequence at `i`, or, when it is broken, the negated
// length of its longest valid prefix (at least 1).
long sequence_at(std::string_view in, std::size_t i) {
  const auto c = static_cast<unsigned char>(in[i]);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  }
  // Stray continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and 0xF5 upwards start no valid sequence,
  // so the byte is broken by itself.
  if (len == 0) return -1;
  std::size_t k = 1;
  for (; k < len && i + k < in.size(); ++k) {
    const auto b = static_cast<unsigned char>(in[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
  }
  // For E2 82 41 the loop stops at k = 2 and gives -2: the repair writes one U+FFFD and reads 41
  // afresh. Input that ends inside a sequence gives a negative length too.
  return k == len ? static_cast<long>(len) : -static_cast<long>(k);
}

}  // namespace

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const long n = sequence_at(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string make_valid_utf8(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const long n = sequence_at(in, i);
    if (n > 0) {
      out.append(in.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out += kReplacement;
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::size_t json_depth(std::string_view json, std::size_t stop_after) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      // Skips the escaped byte, so \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > stop_after) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The guard above keeps a surplus closing bracket from wrapping the unsigned count.
      --depth;
    }
  }
  return deepest;
}

std::string errno_text(int err) { return std::generic_category().message(err); }

}  // namespace zelvo::text
