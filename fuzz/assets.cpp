// Asset lookup: a request path is answered by the path itself, its ".html" or
// "/index.html" form, or the index page, never by anything else, with the bytes that
// went in; and a compressed entry of any bytes never decodes to more than it says.
#include <brotli/encode.h>

#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "fuzz.hpp"

namespace {

using zelvo::assets::Entry;

struct File {
  std::string path, content;
  std::vector<std::uint8_t> compressed;
};

std::vector<File>& files() {
  static std::vector<File> f = [] {
    std::vector<File> out = {{"/index.html", "<!doctype html><div id=root></div>", {}},
                             {"/assets/index-abc.js", "console.log(1)", {}},
                             {"/docs.html", "<p>docs</p>", {}},
                             {"/dir/index.html", "<p>dir</p>", {}},
                             {"/assets/font.woff2", std::string(64, '\x01'), {}}};
    for (auto& file : out) {
      std::size_t n = BrotliEncoderMaxCompressedSize(file.content.size());
      file.compressed.resize(n);
      BrotliEncoderCompress(
          BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, file.content.size(),
          reinterpret_cast<const std::uint8_t*>(file.content.data()), &n, file.compressed.data());
      file.compressed.resize(n);
    }
    return out;
  }();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvo;
  static std::vector<Entry> table = [] {
    std::vector<Entry> t;
    for (const auto& f : files()) t.push_back({f.path, f.compressed, f.content.size()});
    return t;
  }();
  const std::string path(fuzz::text(data, size));
  auto served = assets::serve(table, path);
  ZELVO_FUZZ_CHECK(served.has_value());  // the index page is always there
  ZELVO_FUZZ_CHECK(served->path == path || served->path == path + ".html" ||
                   served->path == path + "/index.html" || served->path == "/index.html");
  bool known = false;
  for (const auto& f : files())
    if (f.path == served->path) {
      known = true;
      ZELVO_FUZZ_CHECK(std::string(served->body.begin(), served->body.end()) == f.content);
    }
  ZELVO_FUZZ_CHECK(known);
  ZELVO_FUZZ_CHECK(!assets::content_type(served->path).empty());

  // The same bytes as a compressed entry: decoded to exactly the stated size or refused.
  for (std::size_t expected : {std::size_t(0), std::size_t(16), size * 4 + 1}) {
    auto out = assets::decompress({data, size}, expected);
    if (out) ZELVO_FUZZ_CHECK(out->size() == expected);
  }
  return 0;
}
