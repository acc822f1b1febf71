// The relay's reading of an answer: head lines as libcurl hands them over, then the
// body. Whatever arrives, the page gets valid UTF-8 (checked by the vault's own,
// separate validator), the body unchanged when it was valid, and a JSON answer that
// can be written.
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
    relay::answer_head::read_line(r.status_text, r.headers, std::string(line) + "\r\n");
    head = rest;
  }
  ZELVO_FUZZ_CHECK(vault::codec::valid_utf8(r.status_text));
  for (const auto& [name, value] : r.headers) {
    ZELVO_FUZZ_CHECK(!name.empty() && name.find(':') == std::string::npos);
    ZELVO_FUZZ_CHECK(vault::codec::valid_utf8(name) && vault::codec::valid_utf8(value));
    for (char c : name) ZELVO_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  }

  r.body = relay::text::valid_utf8(body);
  ZELVO_FUZZ_CHECK(vault::codec::valid_utf8(r.body));
  ZELVO_FUZZ_CHECK(relay::text::valid_utf8(r.body) == r.body);
  ZELVO_FUZZ_CHECK(vault::codec::valid_utf8(body) == (r.body == body));
  (void)relay::to_json(r).dump();  // throws (and so aborts) on invalid UTF-8
  return 0;
}
