#include <charconv>
#include <cstdint>

#include "bridge/bridge.hpp"
#include "text/text.hpp"

namespace zelvo::bridge {
namespace {

// A JSON string member's text with nothing to decode: printable ASCII, no quote, no
// backslash. Reads it from `at`, which must hold the opening quote; moves past the
// closing one.
std::optional<std::string_view> plain_string(std::string_view raw, std::size_t& at) {
  if (at >= raw.size() || raw[at] != '"') return std::nullopt;
  const std::size_t begin = ++at;
  for (; at < raw.size(); ++at) {
    const char c = raw[at];
    if (c == '"') return raw.substr(begin, at++ - begin);
    if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
  }
  return std::nullopt;
}

bool take(std::string_view raw, std::size_t& at, std::string_view what) {
  if (raw.substr(at, what.size()) != what) return false;
  at += what.size();
  return true;
}

// The message exactly as the bridge script writes it, {"key":"…"[,"id":N],"cmd":"…"
// [,"args":…]} with no space between its members, read without building the envelope:
// a round trip's common case. Anything else (spaces, escapes, other members or another
// order) is left to the full reader, which gives the same answer for every text this
// one reads: this one reads only texts of which the full reader makes exactly these
// members.
std::optional<Message> read_plain(std::string_view raw) {
  std::size_t at = 0;
  Message out;
  if (!take(raw, at, R"({"key":)")) return std::nullopt;
  auto key = plain_string(raw, at);
  if (!key) return std::nullopt;
  if (take(raw, at, R"(,"id":)")) {
    // A non-negative integer as JSON writes it (no leading zero), short enough to be
    // one whatever its digits.
    const std::size_t begin = at;
    while (at < raw.size() && raw[at] >= '0' && raw[at] <= '9') ++at;
    const std::size_t digits = at - begin;
    if (digits == 0 || digits > 18 || (digits > 1 && raw[begin] == '0')) return std::nullopt;
    std::uint64_t id = 0;
    std::from_chars(raw.data() + begin, raw.data() + at, id);
    out.id = id;
  }
  if (!take(raw, at, R"(,"cmd":)")) return std::nullopt;
  auto cmd = plain_string(raw, at);
  if (!cmd) return std::nullopt;
  if (at + 1 == raw.size() && raw[at] == '}') {
    out.args = Json::object();
  } else {
    if (!take(raw, at, R"(,"args":)") || raw.back() != '}') return std::nullopt;
    const std::string_view args = raw.substr(at, raw.size() - 1 - at);
    if (args.find('\0') != std::string_view::npos) {
      // The reader takes a NUL for the end of the text: read alone, the arguments
      // would end there, read whole the message would.
      return std::nullopt;
    } else if (args == "{}") {
      out.args = Json::object();
    } else {
      // Whole and alone, the arguments are the message's third member; when they do
      // not read so, the full reader judges the message.
      out.args = Json::parse(args, nullptr, false);
      if (out.args.is_discarded()) return std::nullopt;
    }
  }
  out.key = *key;
  out.cmd = *cmd;
  return out;
}

}  // namespace

std::expected<Message, Refusal> parse_message(std::string_view raw) {
  // Reading, copying and freeing a value all recurse on its nesting; a deep message
  // is refused before anything of it is built.
  if (text::json_depth(raw, kMaxNesting) > kMaxNesting) return std::unexpected(Refusal::too_deep());
  if (auto plain = read_plain(raw)) return std::move(*plain);
  Json msg = Json::parse(raw, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return std::unexpected(Refusal::malformed());
  auto key = msg.find("key");
  auto cmd = msg.find("cmd");
  if (key == msg.end() || !key->is_string() || cmd == msg.end() || !cmd->is_string())
    return std::unexpected(Refusal::malformed());
  auto id = msg.find("id");
  if (id != msg.end() && !id->is_number_unsigned()) return std::unexpected(Refusal::malformed());
  Message out;
  if (id != msg.end()) out.id = *id;
  out.key = key->get<std::string>();
  out.cmd = cmd->get<std::string>();
  auto args = msg.find("args");
  out.args = args == msg.end() ? Json::object() : std::move(*args);
  return out;
}

bool is_burst(std::string_view raw) {
  std::size_t at = 0;
  return take(raw, at, R"({"key":)") && plain_string(raw, at) && take(raw, at, R"(,"calls":)");
}

std::expected<Burst, Refusal> parse_burst(std::string_view raw) {
  if (text::json_depth(raw, kMaxNesting) > kMaxNesting) return std::unexpected(Refusal::too_deep());
  Json msg = Json::parse(raw, nullptr, false);
  if (msg.is_discarded() || !msg.is_object() || msg.size() != 2)
    return std::unexpected(Refusal::malformed());
  auto key = msg.find("key");
  auto calls = msg.find("calls");
  if (key == msg.end() || !key->is_string() || calls == msg.end() || !calls->is_array() ||
      calls->empty() || calls->size() > kMaxBurst)
    return std::unexpected(Refusal::malformed());
  Burst out;
  out.key = key->get<std::string>();
  out.calls.reserve(calls->size());
  for (auto& call : *calls) {
    if (!call.is_object()) return std::unexpected(Refusal::malformed());
    auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string()) return std::unexpected(Refusal::malformed());
    auto args = call.find("args");
    out.calls.push_back(
        {cmd->get<std::string>(), args == call.end() ? Json::object() : std::move(*args)});
  }
  return out;
}

std::string answer_text(const Result& result) {
  // The envelope written around the value's own text: the same text as a one-member
  // object's, without a copy of the value.
  constexpr auto replace = Json::error_handler_t::replace;
  if (result) return "{\"ok\":" + result->dump(-1, ' ', false, replace) + "}";
  return "{\"err\":" + Json(result.error()).dump(-1, ' ', false, replace) + "}";
}

}  // namespace zelvo::bridge
