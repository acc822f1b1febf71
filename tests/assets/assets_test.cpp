/*
 * Checks how a request path is matched to a compressed entry, unpacked and given its headers. Most
 * tests pack a few short texts with Brotli into a Fixture and hand its table to serve; the last
 * one compares the table built into the program with the files on disk.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "assets/assets.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelvo::assets;

// size goes in as the buffer's capacity and comes back as the compressed length, so the final
// resize cuts off the unused tail.
std::vector<std::uint8_t> br(std::string_view text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

struct Fixture {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> blobs;
  std::vector<Entry> entries;
  explicit Fixture(std::initializer_list<std::pair<const char*, const char*>> files) {
    // Every blob is in place before the first entry is made. Growing the vector moves its
    // elements, and an entry that views one would be left dangling.
    for (auto [path, body] : files) blobs.emplace_back(path, br(body));
    size_t i = 0;
    for (auto [path, body] : files) {
      // The last field is the length before compression, 5 for "index"; serve refuses an entry
      // whose stream unpacks to another length.
      entries.push_back({blobs[i].first, blobs[i].second, std::string_view(body).size()});
      ++i;
    }
  }
  Table table() const { return entries; }
};

// The cases show the order: the exact path, the path with .html, the path with /index.html, then
// the root page. "/about" has no entry of its own, so "/about.html" answers. A missing asset such
// as the .map file gets the index page too, not an error.
TEST(Assets, LookupOrderEndsAtTheIndexPage) {
  Fixture f({{"/index.html", "index"},
             {"/about.html", "about"},
             {"/docs/index.html", "docs"},
             {"/assets/app.js", "js"}});
  struct Case {
    const char* request;
    const char* answered_by;
  };
  for (auto c : {Case{"/assets/app.js", "/assets/app.js"}, Case{"/about", "/about.html"},
                 Case{"/docs", "/docs/index.html"}, Case{"/", "/index.html"},
                 Case{"/missing/page", "/index.html"}, Case{"/assets/app.js.map", "/index.html"},
                 Case{"", "/index.html"}}) {
    auto s = serve(f.table(), c.request);
    ASSERT_TRUE(s.has_value()) << c.request;
    EXPECT_EQ(s->path, c.answered_by) << c.request;
  }
  // The body comes back unpacked, ready to send.
  auto about = serve(f.table(), "/about");
  EXPECT_EQ(std::string(about->body.begin(), about->body.end()), "about");
}

TEST(Assets, NoIndexAndCorruptEntriesFailCleanly) {
  Fixture f({{"/a.js", "a"}});
  // Without an index page there is nothing to fall back on, so an unknown path has no answer.
  EXPECT_FALSE(serve(f.table(), "/nothing").has_value());
  std::vector<std::uint8_t> junk = {1, 2, 3, 4, 5};
  Entry bad[] = {{"/index.html", junk, 10}};
  EXPECT_FALSE(serve(Table(bad), "/index.html").has_value());
  // A size that disagrees with the stream is a corrupt entry too.
  auto ok = br("hello");
  // The stream unpacks to 5 bytes but the entry claims 4.
  Entry wrong[] = {{"/index.html", ok, 4}};
  EXPECT_FALSE(serve(Table(wrong), "/index.html").has_value());
}

TEST(Assets, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type("/assets/index-x.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type("/assets/index-x.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type("/assets/inter-tight-latin-wght-normal-x.woff2"), "font/woff2");
  // A path without an extension gets the generic binary type.
  EXPECT_EQ(content_type("/blob"), "application/octet-stream");
}

TEST(Assets, OnlyTheIndexPageCarriesTheContentPolicy) {
  Fixture f({{"/index.html", "i"}, {"/assets/a.js", "a"}});
  // True only when the header is there with exactly the given policy. The result of serve is
  // dereferenced unchecked, which holds because the fixture has an index page to answer unknown
  // paths.
  auto has_csp = [&](const char* path) {
    auto h = response_headers(*serve(f.table(), path), "/index.html", "default-src 'self'");
    for (auto& [k, v] : h)
      if (k == "Content-Security-Policy") return v == "default-src 'self'";
    return false;
  };
  EXPECT_TRUE(has_csp("/index.html"));
  EXPECT_TRUE(has_csp("/unknown"));  // answered by the index page
  EXPECT_FALSE(has_csp("/assets/a.js"));
}

// The table compiled into this build holds exactly the built document, byte for byte.
TEST(Assets, BuiltinTableRoundTripsTheBuiltDocument) {
  const fs::path dist = ZELVO_DIST_DIR;
  std::set<std::string> on_disk;
  // Disk paths are brought to the table's form, with a leading slash and forward slashes on every
  // platform: assets/a.js under dist becomes "/assets/a.js".
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), dist).generic_string());
  std::set<std::string> in_table;
  size_t raw = 0, packed = 0;
  for (const auto& e : builtin()) {
    in_table.insert(std::string(e.path));
    // The leading slash is dropped because joining dist with an absolute path would discard dist.
    std::ifstream in(dist / std::string(e.path.substr(1)), std::ios::binary);
    std::vector<std::uint8_t> expected{std::istreambuf_iterator<char>(in), {}};
    auto got = decompress(e.compressed, e.size);
    ASSERT_TRUE(got.has_value()) << e.path;
    EXPECT_EQ(*got, expected) << e.path;
    raw += e.size;
    packed += e.compressed.size();
  }
  // Comparing whole sets catches both a file missing from the table and an entry whose file is
  // gone.
  EXPECT_EQ(in_table, on_disk);
  EXPECT_TRUE(in_table.contains("/index.html"));
  // Only the totals are compared, since a very small file can grow when compressed.
  EXPECT_LT(packed, raw);
}

}  // namespace
