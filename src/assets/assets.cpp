/*
 * Turns a request path into a body and headers from a table of Brotli-compressed entries. serve
 * finds an entry through lookup, unpacks it with decompress on each call and labels it by
 * content_type; response_headers then works from that result. The key that answered, not the path
 * requested, decides type and policy, so a fallback to the index page goes out as HTML.
 */
#include "assets/assets.hpp"

#include <brotli/decode.h>

namespace zelvo::assets {

std::string_view content_type(std::string_view path) {
  struct Kind {
    std::string_view ext, mime;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  };
  // The match is case-sensitive. No listed extension is a suffix of another (".json" does not end
  // with ".js"), so their order does not matter.
  for (const auto& k : kinds)
    if (path.ends_with(k.ext)) return k.mime;
  return "application/octet-stream";
}

std::expected<std::vector<std::uint8_t>, std::string> decompress(std::span<const std::uint8_t> br,
                                                                 std::size_t expected_size) {
  std::vector<std::uint8_t> out(expected_size);
  size_t out_size = expected_size;
  // One extra byte of room would hide a size mismatch; the exact size is known.
  auto r = BrotliDecoderDecompress(br.size(), br.data(), &out_size, out.data());
  // out_size goes in as the room and comes back as the bytes written. With 100 expected, a stream
  // of 90 decodes but fails the size test; one of 110 does not fit and fails in the decoder.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != expected_size)
    return std::unexpected(std::string("asset could not be decompressed"));
  return out;
}

// The pointer leads into the table's own storage, so it is good only as long as that lives.
std::optional<const Entry*> lookup(Table table, std::string_view path) {
  auto find = [&](std::string_view key) -> const Entry* {
    for (const auto& e : table)
      if (e.path == key) return &e;
    return nullptr;
  };
  std::string p(path);
  // For "/" the keys tried are "/", "/.html", "//index.html" and "/index.html".
  for (const std::string& key : {p, p + ".html", p + "/index.html", std::string("/index.html")})
    if (const Entry* e = find(key)) return e;
  return std::nullopt;
}

std::expected<Served, std::string> serve(Table table, std::string_view path) {
  auto e = lookup(table, path);
  if (!e) return std::unexpected(std::string("no index page in the asset table"));
  auto body = decompress((*e)->compressed, (*e)->size);
  if (!body) return std::unexpected(body.error());
  return Served{std::string((*e)->path), content_type((*e)->path), std::move(*body)};
}

std::vector<std::pair<std::string, std::string>> response_headers(const Served& served,
                                                                  std::string_view index_key,
                                                                  std::string_view content_policy) {
  std::vector<std::pair<std::string, std::string>> h = {{"Content-Type", std::string(served.mime)},
                                                        {"Cache-Control", "no-cache"},
                                                        {"X-Content-Type-Options", "nosniff"}};
  if (served.path == index_key) h.emplace_back("Content-Security-Policy", content_policy);
  return h;
}

}  // namespace zelvo::assets
