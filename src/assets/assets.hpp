// The asset table: the UI document's files, Brotli-compressed and compiled into
// the executable, served by path with the host's lookup order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo::assets {

struct Entry {
  std::string_view path;  // key, begins with "/"
  std::span<const std::uint8_t> compressed;
  std::size_t size;  // decompressed size
};

using Table = std::span<const Entry>;

// The table generated from the built UI document at build time.
Table builtin();

// "text/html; charset=utf-8" and so on, by extension.
std::string_view content_type(std::string_view path);

std::expected<std::vector<std::uint8_t>, std::string> decompress(std::span<const std::uint8_t> br,
                                                                 std::size_t expected_size);

struct Served {
  std::string path;  // the key that answered
  std::string_view mime;
  std::vector<std::uint8_t> body;
};

// The entry for a request path: the path itself, then with ".html", then with
// "/index.html", and last "/index.html" itself. nullopt only if even the index page
// is missing or an entry cannot be decompressed.
std::optional<const Entry*> lookup(Table table, std::string_view path);
std::expected<Served, std::string> serve(Table table, std::string_view path);

// The answer's headers, content type included: the index page carries the content
// policy; nothing else does.
std::vector<std::pair<std::string, std::string>> response_headers(const Served& served,
                                                                  std::string_view index_key,
                                                                  std::string_view content_policy);

}  // namespace zelvo::assets
