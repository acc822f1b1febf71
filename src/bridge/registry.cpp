/*
 * Routes the page's calls to registered commands and carries channel messages back to it. dispatch
 * answers channel pulls itself; for other calls it opens the channels named in the arguments,
 * wraps the reply so that answering closes them, and then looks up a host command or a permitted
 * facility command. Messages wait in a channel's queue until a pull is there to take them, and a
 * pull waits until there is a message or the channel closes. A closed channel stays in the map
 * until a pull has collected its end.
 */
#include "bridge/bridge.hpp"

#include <cstdio>
#include <cstdlib>

namespace zelvo::bridge {
namespace {

// A name as the refusals show it: the page chose it, and a refusal is one line.
std::string shown(std::string_view name) {
  std::string out(name.substr(0, 200));
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and non-ASCII
  // names would turn into question marks.
  for (auto& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

}  // namespace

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

// Only a reference is kept: the permission set must outlive the registry.
Registry::Registry(const manifest::PermissionSet& permissions) : permissions_(permissions) {}

void Registry::add_host_command(std::string name, Command cmd) {
  host_.insert_or_assign(std::move(name), std::move(cmd));
}

void Registry::add_facility_command(std::string facility, std::string command, Command cmd) {
  // Each facility is listed once, at the place of its first command; registering a command again
  // replaces its handler.
  if (std::find(facility_order_.begin(), facility_order_.end(), facility) == facility_order_.end())
    facility_order_.push_back(facility);
  facility_.insert_or_assign(facility + ":" + command, std::move(cmd));
}

void Registry::dispatch(std::string_view label, std::string_view full, const Json& args,
                        Reply reply) const {
  if (full == kChannelPull) {
    channels_->pull(args, std::move(reply));
    return;
  }
  // Opening comes before routing, so a refused call closes its channels too, through the same
  // wrapped reply. The hub is captured by shared pointer because a command may answer after
  // dispatch has returned.
  if (auto ids = channels_->open_all(args); !ids.empty()) {
    // The channels end with the call: their last messages reach the page first.
    reply = [reply = std::move(reply), ids = std::move(ids), hub = channels_](Result r) {
      for (const auto& id : ids) hub->close(id);
      reply(std::move(r));
    };
  }
  auto name = Name::parse(full);
  if (name.facility.empty()) {
    auto it = host_.find(name.command);
    if (it == host_.end()) {
      reply(std::unexpected("command " + shown(name.command) + " not found"));
      return;
    }
    it->second(args, std::move(reply));
    return;
  }
  // Permission is tested before registration, so a command that is not granted gets the same
  // answer whether or not it exists.
  if (!permissions_.find(label, name.facility, name.command)) {
    reply(std::unexpected(shown(full) + " not allowed"));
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

namespace {

constexpr std::string_view kChannelKey = "__zelvoChannel";

std::optional<std::string> channel_id(const Json& v) {
  // Exactly one member is required; an object that holds the channel key beside others is an
  // ordinary argument.
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  auto it = v.find(kChannelKey);
  if (it == v.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::vector<std::string> Channels::open_all(const Json& args) {
  std::vector<std::string> ids;
  if (!args.is_object()) return ids;
  // Only direct members of the arguments are looked at; a channel nested deeper is not opened
  // here.
  for (const auto& [_, v] : args.items())
    if (auto id = channel_id(v)) {
      auto& st = state_[*id];
      if (!st) st = std::make_shared<State>();
      ids.push_back(*id);
    }
  return ids;
}

std::expected<Channel, std::string> Channels::sender(const Json& args, std::string_view key,
                                                     std::string_view command) {
  std::optional<std::string> id;
  if (args.is_object())
    if (auto it = args.find(key); it != args.end()) id = channel_id(*it);
  if (!id) return std::unexpected(invalid_args(key, command, "expected a channel"));
  auto it = state_.find(*id);
  if (it == state_.end()) state_[*id] = std::make_shared<State>();
  // The sender holds the state weakly. Once a closing flush has removed it, a leftover sender
  // finds nothing to lock and cannot write into a later channel with the same id.
  std::weak_ptr<State> weak = state_[*id];
  return Channel([hub = weak_from_this(), weak, id = *id, home = home_](Json message) {
    if (std::this_thread::get_id() != home) {
#ifndef NDEBUG
      std::fprintf(stderr, "zelvo: bridge::Channel called off the main thread\n");
      std::abort();
#endif
      return;
    }
    auto self = hub.lock();
    auto st = weak.lock();
    if (!self || !st || st->closed) return;
    st->queue.push_back(std::move(message));
    self->flush(id);
  });
}

void Channels::close(const std::string& id) {
  auto it = state_.find(id);
  if (it == state_.end()) return;
  // With no pull waiting, flush does nothing and the state stays, marked closed. The next pull
  // then gets the queued messages together with closed: true.
  it->second->closed = true;
  flush(id);
}

void Channels::flush(const std::string& id) {
  auto it = state_.find(id);
  if (it == state_.end() || !it->second->waiting) return;
  std::shared_ptr<State> st = it->second;
  Reply reply = std::move(st->waiting);
  st->waiting = Reply();
  Json messages = Json::array();
  for (auto& m : st->queue) messages.push_back(std::move(m));
  st->queue.clear();
  const bool closed = st->closed;
  // The entry goes before the reply runs, and nothing touches the map afterwards, so the reply may
  // call back into the channels. st keeps the state alive past the erase.
  if (closed) state_.erase(it);
  reply(Json{{"messages", std::move(messages)}, {"closed", closed}});
}

void Channels::pull(const Json& args, Reply reply) {
  auto id = string_arg(args, "id", kChannelPull);
  if (!id) {
    reply(std::unexpected(id.error()));
    return;
  }
  auto it = state_.find(*id);
  if (it == state_.end()) {
    // Unknown or already finished: nothing more will come.
    reply(Json{{"messages", Json::array()}, {"closed", true}});
    return;
  }
  // A newer pull replaces a waiting one, which ends with no messages.
  if (auto old = std::move(it->second->waiting))
    old(Json{{"messages", Json::array()}, {"closed", false}});
  it->second->waiting = std::move(reply);
  // A queue holding one message answers at once with that message; an empty, open channel leaves
  // the reply parked for the next send or close.
  if (!it->second->queue.empty() || it->second->closed) flush(*id);
}

std::expected<std::string, std::string> string_arg(const Json& args, std::string_view key,
                                                   std::string_view command) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected(invalid_args(key, command, "expected a string"));
}

// A pull without an id reads: invalid args `id` for command `__channel_pull`: expected a string.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}

}  // namespace zelvo::bridge
