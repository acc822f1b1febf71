// Text helpers shared by the host's concerns and the development service: one
// lower-casing, one UTF-8 check and repair, one JSON nesting count and one wording of
// a system error for the whole program.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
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

// The deepest nesting of arrays and objects in a JSON text, counted without parsing
// it (brackets inside strings do not count); stops counting once past `stop_after`.
// Reading, copying and freeing a parsed value recurse on its nesting, so a reader
// refuses a text nested too deep before it parses it.
std::size_t json_depth(std::string_view json, std::size_t stop_after = SIZE_MAX);

// The system's own words for an error number ("No space left on device"); safe on
// any thread.
std::string errno_text(int err = errno);

}  // namespace zelvo::text
