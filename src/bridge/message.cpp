#include "bridge/bridge.hpp"
#include "text/text.hpp"

namespace zelvo::bridge {

std::expected<Message, Refusal> parse_message(std::string_view raw) {
  // Reading, copying and freeing a value all recurse on its nesting; a deep message
  // is refused before anything of it is built.
  if (text::json_depth(raw, kMaxNesting) > kMaxNesting) return std::unexpected(Refusal::too_deep());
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

}  // namespace zelvo::bridge
