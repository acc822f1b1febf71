#include "bridge/bridge.hpp"

namespace zelvo::bridge {

Command sync(std::function<Result(const Json& args)> fn) {
  return [fn = std::move(fn)](const Json& args, Reply reply) { reply(fn(args)); };
}

Command not_implemented() {
  return [](const Json&, Reply reply) { reply(std::unexpected(std::string("not implemented"))); };
}

Name Name::parse(std::string_view full) {
  auto colon = full.find(':');
  if (colon == std::string_view::npos) return {"", std::string(full)};
  return {std::string(full.substr(0, colon)), std::string(full.substr(colon + 1))};
}

Registry::Registry(const manifest::PermissionSet& permissions) : permissions_(permissions) {}

void Registry::add_host_command(std::string name, Command cmd) {
  host_.insert_or_assign(std::move(name), std::move(cmd));
}

void Registry::add_facility_command(std::string facility, std::string command, Command cmd) {
  if (std::find(facility_order_.begin(), facility_order_.end(), facility) == facility_order_.end())
    facility_order_.push_back(facility);
  facility_.insert_or_assign(facility + ":" + command, std::move(cmd));
}

void Registry::dispatch(std::string_view label, std::string_view full, const Json& args,
                        Reply reply) const {
  auto name = Name::parse(full);
  if (name.facility.empty()) {
    auto it = host_.find(name.command);
    if (it == host_.end()) {
      reply(std::unexpected("command " + name.command + " not found"));
      return;
    }
    it->second(args, std::move(reply));
    return;
  }
  if (!permissions_.find(label, name.facility, name.command)) {
    reply(std::unexpected(std::string(full) + " not allowed"));
    return;
  }
  auto it = facility_.find(full);
  if (it == facility_.end()) {
    // Granted but not built into this host.
    reply(std::unexpected(std::string("not implemented")));
    return;
  }
  it->second(args, std::move(reply));
}

std::expected<std::string, std::string> string_arg(const Json& args, std::string_view key,
                                                   std::string_view command) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected("invalid args `" + std::string(key) + "` for command `" +
                         std::string(command) + "`: expected a string");
}

}  // namespace zelvo::bridge
