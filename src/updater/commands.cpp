// The updater's and the restart facility's commands on the bridge.
#include <fstream>
#include <iterator>
#include <map>

#include "updater/updater.hpp"

namespace zelvo::updater {
namespace {

using bridge::Reply;

using bridge::invalid_args;

// `headers`: a list of [name, value] pairs, or an object of strings; absent is none.
std::expected<std::vector<Header>, std::string> headers_arg(const Json& args,
                                                            std::string_view command) {
  std::vector<Header> out;
  auto it = args.find("headers");
  if (it == args.end() || it->is_null()) return out;
  auto bad = [&](std::string_view why) {
    return std::unexpected(invalid_args("headers", command, why));
  };
  // Both accepted shapes go through this one check, so a list and an object follow the same rules.
  // The first bad pair fails the whole argument; no partial list is returned.
  auto add = [&](const Json& name, const Json& value) -> bool {
    if (!name.is_string() || !value.is_string()) return false;
    std::string n = name.get<std::string>(), v = value.get<std::string>();
    // A line break in either part would end the header line early, and a colon would move the
    // border between name and value. The explicit length 3 below is needed because a plain literal
    // would end at its NUL and leave that byte out of the search.
    if (n.empty() || n.find_first_of(":\r\n", 0) != std::string::npos ||
        v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return false;
    out.emplace_back(std::move(n), std::move(v));
    return true;
  };
  if (it->is_array()) {
    for (const auto& pair : *it)
      if (!pair.is_array() || pair.size() != 2 || !add(pair[0], pair[1]))
        return bad("expected [name, value] pairs of header texts");
  } else if (it->is_object()) {
    for (const auto& [name, value] : it->items())
      if (!add(Json(name), value)) return bad("expected header texts");
  } else {
    return bad("expected a list of [name, value] pairs");
  }
  return out;
}

// Reads the optional `timeout` in milliseconds. Absent or null gives an empty optional, which
// check() passes on to the network as it is; a fraction is cut off, so 1500.9 becomes 1500.
std::expected<std::optional<std::chrono::milliseconds>, std::string> timeout_arg(
    const Json& args, std::string_view command) {
  auto it = args.find("timeout");
  if (it == args.end() || it->is_null()) return std::nullopt;
  // The type test comes first, so the range tests only ever convert a number. The upper bound is
  // inclusive and also keeps the cast below within range.
  if (!it->is_number() || it->get<double>() <= 0 || it->get<double>() > 3'600'000)
    return std::unexpected(
        invalid_args("timeout", command, "expected milliseconds, up to an hour"));
  return std::chrono::milliseconds(static_cast<long long>(it->get<double>()));
}

// Reads a required id from the argument called `key`; the install command needs two of them under
// different names. Negative numbers, texts and floating-point values such as 2.0 are refused, as
// is an absent argument.
std::expected<std::uint64_t, std::string> rid_arg(const Json& args, std::string_view key,
                                                  std::string_view command) {
  auto it = args.find(key);
  if (it != args.end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A whole number may also be held as a signed integer; it is accepted once it is known not to be
  // negative, so the cast keeps its value.
  if (it != args.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::unexpected(invalid_args(key, command, "expected a resource id"));
}

// Builds the event sent to the page. `length` has two meanings: the whole content length for
// `started`, where an unknown one becomes null, and the size of this piece for `chunk`, where a
// missing one becomes 0.
Json progress_json(const Progress& p) {
  switch (p.kind) {
    case Progress::Kind::started:
      return {{"event", "Started"},
              {"data", {{"contentLength", p.length ? Json(*p.length) : Json(nullptr)}}}};
    case Progress::Kind::chunk:
      return {{"event", "Progress"}, {"data", {{"chunkLength", p.length.value_or(0)}}}};
    case Progress::Kind::finished:
      break;
  }
  return {{"event", "Finished"}};
}

// State shared by the updater commands. check() files a release in `updates` and gives the page
// its rid; a download looks it up by that rid, and a separate download files its result in `bytes`
// for the later install. Both maps draw ids from `next_rid`, so an update and a download never
// have the same number. Entries in `updates` are not removed, so a rid can be used again after a
// failed attempt. Nothing here locks: commands and network callbacks must not run at the same
// time.
struct Facility : std::enable_shared_from_this<Facility> {
  Settings settings;
  PublicKey key;
  Version current;
  std::shared_ptr<Net> net;
  std::shared_ptr<Installer> installer;
  std::shared_ptr<bridge::Channels> channels;
  std::uint64_t next_rid = 1;
  std::map<std::uint64_t, Release> updates;
  std::map<std::uint64_t, std::shared_ptr<Download>> bytes;

  void check(const Json& args, Reply reply) {
    constexpr std::string_view cmd = "updater:check";
    // Answered before the arguments are read, so a distribution's package makes no request.
    if (settings.target.bundle_type == kDistroBundle) return reply(Json{{"managed", true}});
    auto headers = headers_arg(args, cmd);
    if (!headers) return reply(std::unexpected(headers.error()));
    auto timeout = timeout_arg(args, cmd);
    if (!timeout) return reply(std::unexpected(timeout.error()));
    if (settings.endpoints.empty())
      return reply(std::unexpected(std::string("no updater endpoint is configured")));
    const std::string url = fill_endpoint(settings.endpoints.front(), settings.target);
    // Tests the filled-in address, which is the very text passed to get() below.
    if (!secure_address(url, settings.plain_origin))
      return reply(std::unexpected(std::string(kInsecureEndpoint)));
    // The answer may come after this call has returned, so the callback owns the reply and holds a
    // shared pointer that keeps the facility alive.
    net->get(url, std::move(*headers), *timeout,
             [self = shared_from_this(), reply = std::move(reply)](auto answer) {
               if (!answer) return reply(std::unexpected(answer.error()));
               auto release = read_feed(answer->status, answer->body, self->settings.target);
               if (!release) return reply(std::unexpected(release.error()));
               // Three outcomes are kept apart: an error, a success without a release, which the
               // page sees as null, and a release.
               if (!*release) return reply(Json(nullptr));
               const std::uint64_t rid = self->next_rid++;
               // The release is moved into the map, so the reply below must read from `r` and no
               // longer from `release`.
               Release& r = self->updates[rid] = std::move(**release);
               reply(Json{{"rid", rid},
                          {"currentVersion", self->settings.target.current_version},
                          {"version", r.version.str()},
                          {"date", r.pub_date ? Json(*r.pub_date) : Json(nullptr)},
                          {"body", r.notes ? Json(*r.notes) : Json(nullptr)},
                          {"rawJson", r.raw}});
             });
  }

  // Downloads the release of `rid` and hands the file to `then`.
  void fetch(const Json& args, std::string_view cmd, Reply reply,
             std::function<void(std::uint64_t, Download, Reply)> then) {
    if (settings.target.bundle_type == kDistroBundle)
      return reply(std::unexpected(std::string(kUpdatesFromDistribution)));
    auto rid = rid_arg(args, "rid", cmd);
    if (!rid) return reply(std::unexpected(rid.error()));
    auto it = updates.find(*rid);
    if (it == updates.end()) return reply(std::unexpected(std::string("no update with this rid")));
    auto headers = headers_arg(args, cmd);
    if (!headers) return reply(std::unexpected(headers.error()));
    // Resolved before the transfer starts, so a bad `onEvent` argument is refused without
    // downloading anything.
    auto channel = channels->sender(args, "onEvent", cmd);
    if (!channel) return reply(std::unexpected(channel.error()));
    const Release& r = it->second;
    // This address comes from the release, not from the settings, so it has to pass the same test
    // as the endpoint did.
    if (!secure_address(r.url, settings.plain_origin))
      return reply(std::unexpected(
          "the update's download address must use a secure protocol like `https`: " + r.url));
    // The callbacks carry the rid, not the reference `r`, so nothing points into the map while the
    // transfer runs; install_file() looks the release up again.
    net->download(
        r.url, std::move(*headers),
        [channel = *channel](const Progress& p) { channel(progress_json(p)); },
        [rid = *rid, then = std::move(then), reply = std::move(reply)](auto file) mutable {
          if (!file) return reply(std::unexpected(file.error()));
          then(rid, std::move(*file), std::move(reply));
        });
  }

  // Verifies and starts the installation; the process ends when that starts.
  void install_file(std::uint64_t rid, Download file, Reply reply) {
    // Tested again because the install command gets here without passing through fetch().
    if (settings.target.bundle_type == kDistroBundle)
      return reply(std::unexpected(std::string(kUpdatesFromDistribution)));
    auto it = updates.find(rid);
    if (it == updates.end()) return reply(std::unexpected(std::string("no update with this rid")));
    // The test below also refuses an equal version: with 1.4.0 running, both 1.4.0 and 1.3.9 are
    // turned down.
    const Release& r = it->second;
    // A release the check would not offer is never installed, whatever handle led here.
    if (!(r.version > current))
      return reply(std::unexpected("the release " + r.version.str() +
                                   " is not newer than the running version"));
    std::ifstream in(file.file, std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // Buffer iterators do not update the stream's state, so this catches a file that could not be
    // opened, for which the constructor sets the fail bit.
    if (!in.eof() && in.fail())
      return reply(std::unexpected(std::string("could not read the downloaded update")));
    // Closed before the installer gets the file: Windows renames no file that is open.
    in.close();
    // Runs over the complete contents and before the installer is called. The comment it returns
    // is what the version check below relies on, so the order matters.
    auto comment = verify_base64(key, r.signature, data);
    if (!comment) return reply(std::unexpected(comment.error()));
    // The announced version is the feed's word; only the signed one is the key holder's.
    if (auto same = check_signed_version(*comment, r.version); !same)
      return reply(std::unexpected(same.error()));
    if (auto started = installer->install(r, file); !started)
      return reply(std::unexpected(started.error()));
    // The process ends without unwinding: the download's folder goes now, unless the
    // installer keeps it (a started installer that runs from it removes it itself).
    file.dir.reset();
    // Success sends no reply; only the failures above are answered.
    installer->exit_now();
  }
};

}  // namespace

// Parses the key and the running version before it registers anything, so an error leaves the
// registry without any updater command. Afterwards the registered handlers share ownership of the
// facility.
std::expected<void, std::string> install(bridge::Registry& registry, Settings settings,
                                         std::shared_ptr<Net> net,
                                         std::shared_ptr<Installer> installer) {
  auto f = std::make_shared<Facility>();
  auto key = parse_public_key(settings.public_key);
  if (!key) return std::unexpected(key.error());
  auto current = Version::parse(settings.target.current_version);
  if (!current)
    return std::unexpected("the running version is not a semantic version: " +
                           settings.target.current_version);
  f->key = *key;
  f->current = std::move(*current);
  // Must come after the key and version are parsed, since both are read from `settings` before
  // this move empties it.
  f->settings = std::move(settings);
  f->net = std::move(net);
  f->installer = std::move(installer);
  f->channels = registry.channels();

  registry.add_facility_command("updater", "check",
                                [f](const Json& args, Reply reply) { f->check(args, reply); });
  registry.add_facility_command("updater", "download_and_install",
                                [f](const Json& args, Reply reply) {
                                  // Chains both steps in one command: the file goes straight from
                                  // the download to install_file(), so no bytes id is created and
                                  // the only reply is an error.
                                  f->fetch(args, "updater:download_and_install", std::move(reply),
                                           [f](std::uint64_t rid, Download file, Reply r) {
                                             f->install_file(rid, std::move(file), r);
                                           });
                                });
  registry.add_facility_command("updater", "download", [f](const Json& args, Reply reply) {
    f->fetch(args, "updater:download", std::move(reply),
             [f](std::uint64_t rid, Download file, Reply r) {
               // For example, a check that gave rid 1 followed by a download gives 2 here; the
               // page then installs with updateRid 1 and bytesRid 2.
               const std::uint64_t bytes = f->next_rid++;
               auto d = std::make_shared<Download>(std::move(file));
               // Records which release the file was fetched for, so that the install command can
               // refuse a mismatched pair of ids.
               d->update_rid = rid;
               f->bytes[bytes] = std::move(d);
               r(Json(bytes));
             });
  });
  registry.add_facility_command("updater", "install", [f](const Json& args, Reply reply) {
    constexpr std::string_view cmd = "updater:install";
    auto update = rid_arg(args, "updateRid", cmd);
    if (!update) return reply(std::unexpected(update.error()));
    auto bytes = rid_arg(args, "bytesRid", cmd);
    if (!bytes) return reply(std::unexpected(bytes.error()));
    auto it = f->bytes.find(*bytes);
    if (it == f->bytes.end())
      return reply(std::unexpected(std::string("no downloaded bytes with this rid")));
    // Refused before the entry is taken out, so the download can still be installed with the right
    // update id.
    if (it->second->update_rid != *update)
      return reply(std::unexpected(std::string("these bytes belong to another update")));
    // Used once: a failed install removes the file with its folder.
    std::shared_ptr<Download> file = std::move(it->second);
    // The pointer was moved out first, so the erase does not destroy the download. A second
    // install with the same id finds nothing, even if this one fails.
    f->bytes.erase(it);
    f->install_file(*update, std::move(*file), reply);
  });
  return {};
}

void install_restart(bridge::Registry& registry, std::shared_ptr<Installer> installer) {
  // Needs only the installer, so it works without updater settings or a key. As with an update, a
  // reply is sent only when the start fails; otherwise the process ends.
  registry.add_facility_command("restart", "restart", [installer](const Json&, Reply reply) {
    if (auto started = installer->restart(); !started)
      return reply(std::unexpected(started.error()));
    installer->exit_now();
  });
}

}  // namespace zelvo::updater
