// Helpers of the relay's own files; not part of its interface.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo::relay::text {

std::string lower(std::string_view s);
std::string_view trim(std::string_view s);
// The text as a page's decoder reads it: each invalid UTF-8 sequence becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);

}  // namespace zelvo::relay::text

namespace zelvo::relay::answer_head {

// Reads one line of an answer's head as libcurl hands it over (line end included):
// a status line starts a new head; a header line adds a (lower-case name, value)
// pair; a folded line continues the last value. Names and values come out as valid
// UTF-8; lines that are neither are passed over.
void read_line(std::string& status_text, std::vector<std::pair<std::string, std::string>>& headers,
               std::string_view line);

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
