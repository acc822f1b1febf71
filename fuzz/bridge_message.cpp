// A bridge message as the page sends it (one call or a burst of them), and every
// command's arguments: read the message as the web view does, refuse deep nesting
// before parsing, then route it through the registry to the real commands (with
// in-memory backends) and the relay's argument reader. Every call is answered exactly once;
// the opener is asked to open only what its scope admits.
#include <map>
#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "fuzz.hpp"
#include "manifest/manifest.hpp"
#include "opener/opener.hpp"
#include "relay/relay.hpp"
#include "text/text.hpp"
#include "vault/vault.hpp"

namespace {

using namespace zelvo;

class MemoryStore : public vault::CredentialStore {
 public:
  std::map<std::string, std::string> entries;
  void read(std::string_view s, std::string_view a,
            vault::Done<std::optional<vault::Secret>> done) override {
    auto it = entries.find(std::string(s) + "/" + std::string(a));
    if (it == entries.end()) return done(std::nullopt);
    done(vault::Secret(it->second));
  }
  void write(std::string_view s, std::string_view a, vault::Secret secret,
             vault::Done<void> done) override {
    ZELVO_FUZZ_CHECK(vault::token_acceptable(secret.view()));
    entries[std::string(s) + "/" + std::string(a)] = std::string(secret.view());
    done({});
  }
  void remove(std::string_view s, std::string_view a, vault::Done<void> done) override {
    entries.erase(std::string(s) + "/" + std::string(a));
    done({});
  }
};

struct Launcher : opener::Launcher {
  const bridge::Scope* scope = nullptr;
  void launch(const std::string& uri, std::function<void(opener::Opened)> done) override {
    ZELVO_FUZZ_CHECK(scope->admit(uri).has_value());
    done({});
  }
};

struct Host {
  const manifest::Manifest& m = manifest::builtin();
  bridge::Registry registry{m.permissions};
  bridge::Scope open_scope{{"https://zelvo.gg/*", "http://localhost:3000/*"}};
  Host() {
    vault::add_commands(registry, std::make_shared<vault::Vault>(std::make_shared<MemoryStore>(),
                                                                 "gg.zelvo.desktop"));
    auto launcher = std::make_unique<Launcher>();
    launcher->scope = &open_scope;
    opener::install(registry, std::make_shared<opener::Opener>(open_scope, std::move(launcher)));
  }
};

// The message read whole, as every message once was: the plain form's quick reading
// must give the same answer.
std::optional<bridge::Message> read_whole(std::string_view raw) {
  bridge::Json m = bridge::Json::parse(raw, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return std::nullopt;
  auto key = m.find("key");
  auto cmd = m.find("cmd");
  auto id = m.find("id");
  if (key == m.end() || !key->is_string() || cmd == m.end() || !cmd->is_string() ||
      (id != m.end() && !id->is_number_unsigned()))
    return std::nullopt;
  auto args = m.find("args");
  return bridge::Message{*key, *cmd, args == m.end() ? bridge::Json::object() : *args,
                         id == m.end() ? bridge::Json(nullptr) : *id};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Host host;
  const std::string_view raw = fuzz::text(data, size);
  if (bridge::is_burst(raw)) {
    // A burst: read, each call routed, one answer per call in the burst's reply.
    auto burst = bridge::parse_burst(raw);
    if (!burst) return 0;
    ZELVO_FUZZ_CHECK(!burst->calls.empty() && burst->calls.size() <= bridge::kMaxBurst);
    bridge::Bursts bursts;
    int sent = 0;
    const std::size_t calls = burst->calls.size();
    bursts.run(
        std::move(burst->calls),
        [](const bridge::Call& call, bridge::Bursts::Deliver deliver) {
          host.registry.dispatch(host.m.window.label, call.cmd, call.args, std::move(deliver));
        },
        [&](std::string answers) {
          ++sent;
          auto parsed = bridge::Json::parse(answers, nullptr, false);
          ZELVO_FUZZ_CHECK(parsed.is_array() && parsed.size() == calls);
        });
    ZELVO_FUZZ_CHECK(sent == 1);
    return 0;
  }
  auto msg = bridge::parse_message(raw);
  if (text::json_depth(raw, bridge::kMaxNesting) <= bridge::kMaxNesting) {
    auto whole = read_whole(raw);
    ZELVO_FUZZ_CHECK(whole.has_value() == msg.has_value());
    if (whole)
      ZELVO_FUZZ_CHECK(whole->key == msg->key && whole->cmd == msg->cmd &&
                       whole->args == msg->args && whole->id == msg->id &&
                       whole->id.type() == msg->id.type());
  }
  if (!msg) {
    ZELVO_FUZZ_CHECK(msg.error().kind != bridge::Refusal::Kind::foreign_document &&
                     msg.error().message.find('\n') == std::string::npos);
    return 0;
  }
  ZELVO_FUZZ_CHECK(
      text::json_depth(msg->args.dump(-1, ' ', false, bridge::Json::error_handler_t::replace)) <
      bridge::kMaxNesting);
  int replies = 0;
  host.registry.dispatch(host.m.window.label, msg->cmd, msg->args, [&](bridge::Result r) {
    ++replies;
    if (!r) ZELVO_FUZZ_CHECK(r.error().find('\n') == std::string::npos);
  });
  ZELVO_FUZZ_CHECK(replies == 1);
  // relay:fetch's arguments, read as the relay reads them.
  auto request = relay::parse_request(msg->args);
  if (request) {
    ZELVO_FUZZ_CHECK(!request->method.empty());
    for (const auto& [name, value] : request->headers)
      ZELVO_FUZZ_CHECK(name.find_first_of("\r\n:") == std::string::npos &&
                       value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
  }
  return 0;
}
