// Helpers of the relay's own files; not part of its interface.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::relay::text {

std::string lower(std::string_view s);
std::string_view trim(std::string_view s);
// The text as a page's decoder reads it: each invalid UTF-8 sequence becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);

}  // namespace zelvo::relay::text

namespace zelvo::relay::cookie_file {

// The cookie lines of the file, in libcurl's Netscape format; none when the file does
// not exist. A file with any line that is not a cookie is refused as a whole.
std::expected<std::vector<std::string>, std::string> load(const std::filesystem::path& file);
// Replaces the file atomically with these lines (one cookie per line), mode 0600.
std::expected<void, std::string> save(const std::filesystem::path& file, const std::string& lines);

}  // namespace zelvo::relay::cookie_file
