// Helpers of the relay's own files; not part of its interface.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text.hpp"

namespace zelvo::relay::text {

using zelvo::text::lower;
// The text as a page's decoder reads it: each invalid UTF-8 sequence becomes U+FFFD.
inline std::string valid_utf8(std::string_view bytes) {
  return zelvo::text::make_valid_utf8(bytes);
}
std::string_view trim(std::string_view s);

}  // namespace zelvo::relay::text

namespace zelvo::relay::answer_head {

// The reason phrase of a status line as libcurl hands it over (line end included),
// as valid UTF-8; nullopt for any other line. A later status line (after 100 Continue,
// say) replaces an earlier one.
std::optional<std::string> status_text(std::string_view line);
// Adds one header line as libcurl's header callback hands it over (line end included)
// to the answer's headers, in the order received: names lower-cased, values trimmed,
// both valid UTF-8. A status line starts them again (the final answer's headers stay,
// not those of a 100 Continue before it); a folded line continues the last value.
void add_line(std::vector<std::pair<std::string, std::string>>& headers, std::string_view line);

}  // namespace zelvo::relay::answer_head

namespace zelvo::relay::cookie_file {

struct Lines {
  std::vector<std::string> lines;  // cookies in libcurl's Netscape format
  std::size_t skipped = 0;         // lines that are neither a cookie nor a comment
};

// The cookie lines of a file's text; comments and blank lines are passed over, and
// every other line that is not a well-formed cookie is skipped and counted.
Lines read(std::string_view content);
// The cookie lines of the file; none when the file does not exist. Fails only when
// the file cannot be read at all (or is larger than 1 MiB).
std::expected<Lines, std::string> load(const std::filesystem::path& file);
// Replaces the file atomically with those of these lines that read() keeps (one
// cookie per line), mode 0600.
std::expected<void, std::string> save(const std::filesystem::path& file, std::string_view lines);

}  // namespace zelvo::relay::cookie_file
