#include "bridge/bridge.hpp"
#include "text/text.hpp"

namespace zelvo::bridge {

std::expected<Message, std::string> parse_message(std::string_view raw) {
  const std::string malformed = "bridge refused: malformed message";
  // Reading, copying and freeing a value all recurse on its nesting; a deep message
  // is refused before anything of it is built.
  if (text::json_depth(raw, kMaxNesting) > kMaxNesting)
    return std::unexpected("invalid args: nested deeper than " + std::to_string(kMaxNesting) +
                           " levels");
  Json msg = Json::parse(raw, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return std::unexpected(malformed);
  auto key = msg.find("key");
  auto cmd = msg.find("cmd");
  if (key == msg.end() || !key->is_string() || cmd == msg.end() || !cmd->is_string())
    return std::unexpected(malformed);
  auto id = msg.find("id");
  if (id != msg.end() && !id->is_number_unsigned()) return std::unexpected(malformed);
  Message out;
  if (id != msg.end()) out.id = *id;
  out.key = key->get<std::string>();
  out.cmd = cmd->get<std::string>();
  auto args = msg.find("args");
  out.args = args == msg.end() ? Json::object() : std::move(*args);
  return out;
}

}  // namespace zelvo::bridge
