// The relay's reading of an answer: status lines as libcurl hands them over (the
// headers come through libcurl's header API), then the body. Whatever arrives, the page gets valid
// UTF-8 (checked by the vault's own, separate validator), the body unchanged when it was valid, and
// a JSON answer that can be written.
#include <string>
#include <vector>

#include "fuzz.hpp"
#include "relay/internal.hpp"
#include "relay/relay.hpp"
#include "vault/vault.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvo;
  auto in = fuzz::text(data, size);
  auto split = in.find("\n\n");
  std::string_view head = in.substr(0, split);
  std::string_view body =
      split == std::string_view::npos ? std::string_view() : in.substr(split + 2);

  relay::Response r;
  while (!head.empty()) {
    auto [line, rest] = fuzz::split(head, '\n');
    if (auto text = relay::answer_head::status_text(std::string(line) + "\r\n")) {
      ZELVO_FUZZ_CHECK(line.starts_with("HTTP/"));
      r.status_text = std::move(*text);
    }
    head = rest;
  }
  ZELVO_FUZZ_CHECK(vault::codec::valid_utf8(r.status_text));

  r.body = relay::text::valid_utf8(body);
  ZELVO_FUZZ_CHECK(vault::codec::valid_utf8(r.body));
  ZELVO_FUZZ_CHECK(relay::text::valid_utf8(r.body) == r.body);
  ZELVO_FUZZ_CHECK(vault::codec::valid_utf8(body) == (r.body == body));
  (void)relay::to_json(r).dump();  // throws (and so aborts) on invalid UTF-8
  return 0;
}
