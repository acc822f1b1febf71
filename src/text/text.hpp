// Text helpers shared by the host's concerns and the development service: one
// lower-casing and one UTF-8 check and repair for the whole program.
#pragma once

#include <string>
#include <string_view>

namespace zelvo::text {

// ASCII letters lower-cased; every other byte as it is (header names, schemes, hosts,
// hex digits: never locale-dependent).
std::string lower(std::string_view s);

// Whether `bytes` is well-formed UTF-8: no overlong forms, surrogates, or values past
// U+10FFFF.
bool valid_utf8(std::string_view bytes);

// The text as a page's decoder reads it: each invalid UTF-8 sequence (the longest
// valid prefix of a broken one) becomes U+FFFD; valid text comes back unchanged.
std::string make_valid_utf8(std::string_view bytes);

}  // namespace zelvo::text
