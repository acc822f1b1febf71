// The command bridge: the host's own commands, the facilities' commands behind the
// main-window permission set, and the URL scopes that scoped commands check.
// Platform-free; the web view layer only delivers calls and carries replies back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/manifest.hpp"

namespace zelvo::bridge {

using Json = nlohmann::json;
// A command's answer: a JSON value, or a plain one-line failure text.
using Result = std::expected<Json, std::string>;

// Delivers a command's answer to the page. Call it once; it may be kept, copied and
// called later, on any thread (asynchronous commands). A reply bound to the main
// thread delivers there, and is released there: called, or dropped by its last copy,
// on another thread, it posts that to the main thread. So an answer to the page (a
// real delivery, or the "dropped" answer of a reply let go unanswered) always happens
// on the main thread, whatever thread the command finished on.
class Reply {
 public:
  using Deliver = std::function<void(Result)>;

  Reply() = default;
  // A reply delivered on whichever thread calls it: synchronous callers and tests.
  template <class F>
  requires(std::is_invocable_v<F&, Result> && !std::is_same_v<std::remove_cvref_t<F>, Reply>)
      Reply(F&& deliver)
      : state_(make(Deliver(std::forward<F>(deliver)), nullptr)) {}

  // Hands work to the main thread (platform::MainThread::poster()).
  using Post = std::function<void(std::function<void()>)>;
  // Made on the main thread; `post` must keep working as long as any copy lives.
  static Reply on_main(Post post, Deliver deliver) {
    return Reply(make(std::move(deliver), std::move(post)));
  }

  void operator()(Result result) const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  struct State {
    Deliver deliver;
    Post post;  // empty: delivered on whichever thread calls
    std::thread::id home;
  };
  struct Release {
    void operator()(State* state) const;
  };
  explicit Reply(std::shared_ptr<State> s) : state_(std::move(s)) {}
  static std::shared_ptr<State> make(Deliver deliver, Post post);
  std::shared_ptr<State> state_;
};
using Command = std::function<void(const Json& args, Reply reply)>;

// Wraps a synchronous handler as a Command.
Command sync(std::function<Result(const Json& args)> fn);

// Fails with "not implemented" until the work behind a command exists.
Command not_implemented();

// A command name as the page sends it: host commands are bare snake_case names
// ("token_get"); facility commands are "facility:command" ("relay:fetch").
struct Name {
  std::string facility;  // empty for a host command
  std::string command;
  static Name parse(std::string_view full);
};

// Channels: the page passes a channel (made by the bridge script) as an argument, which
// arrives as {"__zelvoChannel": "<id>"}; the command sends messages through it, in order,
// and the bridge script pulls them with the reserved call kChannelPull {id}, answered
// with {messages: [...], closed: bool}. A channel closes when the command that received
// it answers (or when its sender says so), after its last messages are delivered.
// Channels belong to the thread that made the registry (the main thread): a sender
// called on another thread stops a debug build, and a release build drops that message
// rather than race the page's pulls. Send from where the reply's answers arrive.
inline constexpr std::string_view kChannelPull = "__channel_pull";
using Channel = std::function<void(Json message)>;

class Channels : public std::enable_shared_from_this<Channels> {
 public:
  // The sender for a channel argument of `command`, or the bridge's "invalid args" error.
  std::expected<Channel, std::string> sender(const Json& args, std::string_view key,
                                             std::string_view command);
  // Bridge-internal: a call's channel arguments open before the command runs, close
  // when it answers; the bridge script's pull.
  std::vector<std::string> open_all(const Json& args);
  void close(const std::string& id);
  void pull(const Json& args, Reply reply);
  std::size_t open_count() const { return state_.size(); }

 private:
  struct State {
    std::vector<Json> queue;
    Reply waiting;
    bool closed = false;
  };
  void flush(const std::string& id);
  std::map<std::string, std::shared_ptr<State>> state_;
  std::thread::id home_ = std::this_thread::get_id();
};

class Registry {
 public:
  explicit Registry(const manifest::PermissionSet& permissions);

  // The host's own commands; not subject to the permission set.
  void add_host_command(std::string name, Command cmd);
  // A facility's command; admitted only where the permission set grants it.
  void add_facility_command(std::string facility, std::string command, Command cmd);

  // Routes one call from the UI document of window `label`. Unknown host names fail
  // with "not found", facility commands outside the permission set with "not allowed",
  // and nothing else is touched in either case.
  void dispatch(std::string_view label, std::string_view name, const Json& args, Reply reply) const;

  std::vector<std::string> facility_order() const { return facility_order_; }

  // The page's channels, for commands that report progress.
  const std::shared_ptr<Channels>& channels() const { return channels_; }

 private:
  const manifest::PermissionSet& permissions_;
  std::map<std::string, Command, std::less<>> host_;
  std::map<std::string, Command, std::less<>> facility_;  // key "facility:command"
  std::vector<std::string> facility_order_;
  std::shared_ptr<Channels> channels_ = std::make_shared<Channels>();
};

// One call as the bridge script sends it: {"key": ..., "cmd": ..., "args": ...}, and
// where the transport has no reply of its own (WebView2's web messages) the call's
// number, "id", which its answer carries back.
struct Message {
  std::string key;  // the per-run key of the bridge script
  std::string cmd;
  Json args;           // an empty object when absent
  Json id = nullptr;   // a non-negative integer, or null when absent
};

// The deepest nesting of arrays and objects the bridge reads; a message nested deeper
// is refused before it is parsed.
inline constexpr std::size_t kMaxNesting = 64;

// What the bridge refuses before any command sees a call: its kind, for callers that
// tell them apart, and the text the page is answered with.
struct Refusal {
  enum class Kind {
    foreign_document,  // not the application's own top-level document, or a wrong key
    malformed,         // not a JSON object with string members `key` and `cmd`
    too_deep,          // nested deeper than kMaxNesting
  };
  Kind kind;
  std::string message;

  static Refusal foreign_document() {
    return {Kind::foreign_document, "bridge refused: not the application's document"};
  }
  static Refusal malformed() { return {Kind::malformed, "bridge refused: malformed message"}; }
  static Refusal too_deep() {
    return {Kind::too_deep,
            "invalid args: nested deeper than " + std::to_string(kMaxNesting) + " levels"};
  }
};

// Reads one message; the refusal when it is too deep (checked before parsing) or
// malformed (not a JSON object with string members `key` and `cmd` and, if present, a
// non-negative integer `id`).
std::expected<Message, Refusal> parse_message(std::string_view raw);

// The text that carries an answer back where the transport replies to each message
// itself (WebKitGTK): {"ok": value} or {"err": "text"}, invalid UTF-8 replaced.
std::string answer_text(const Result& result);

// The failure a page is answered with when a command lets its reply go unanswered.
inline constexpr std::string_view kDropped = "the command was dropped without an answer";

// A burst: the calls the page made before it yielded, sent as one message where the
// transport replies to each message itself (WebKitGTK), so that a burst costs one
// round trip: {"key": ..., "calls": [{"cmd": ..., "args": ...}, ...]}.
struct Call {
  std::string cmd;
  Json args;  // an empty object when absent
};
struct Burst {
  std::string key;
  std::vector<Call> calls;
};
// The most calls one burst carries; the bridge script sends more as several.
inline constexpr std::size_t kMaxBurst = 256;
// Whether a message is a burst as the bridge script writes one ({"key":"…","calls":…}).
bool is_burst(std::string_view raw);
// Reads a burst; the refusal when it is too deep (checked before parsing) or malformed
// (not a JSON object of a string `key` and an array `calls` of 1 to kMaxBurst objects,
// each with a string `cmd` and optionally `args`).
std::expected<Burst, Refusal> parse_burst(std::string_view raw);

// The page's pull of the answers of a burst's calls that were still running when the
// burst was answered.
inline constexpr std::string_view kLatePull = "__late_pull";

// Answers bursts: one reply for the burst, with the answers of the calls that answered
// while it ran (the common case: most commands answer at once), and the others' answers
// later, to the page's pulls. A slow call thus holds up no other call of its burst.
// Main thread only.
class Bursts {
 public:
  // Answers one message of the page, once.
  using Send = std::function<void(std::string text)>;
  using Deliver = std::function<void(Result)>;
  // Starts one call; its answer goes to `deliver`, at once or later (once).
  using Dispatch = std::function<void(const Call& call, Deliver deliver)>;

  Bursts();
  // Starts each call in order, then sends the burst's answer: an array holding, for each
  // call, its answer_text if it has answered by then, or {"late":N}, when its answer
  // will come to a pull as [N, answer_text].
  void run(std::vector<Call> calls, const Dispatch& dispatch, const Send& send);
  // The page's pull: answered with the late answers ready, [[N, answer_text], ...], at
  // once if there are any, otherwise with the next one. A pull still waiting is answered
  // [] when another comes or at reset().
  void pull(Send send);
  // A new document: the old one's late answers go nowhere.
  void reset();
  // Calls answered late that no pull has taken yet (tests).
  std::size_t ready_count() const;

 private:
  struct State;
  struct Pending;
  std::shared_ptr<State> state_;
};

// The refusal of a command's argument: "invalid args `key` for command `command`: why".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view why);

// Reads a string member of a command's arguments, or fails with the bridge's
// "invalid args" error naming the key and the command.
std::expected<std::string, std::string> string_arg(const Json& args, std::string_view key,
                                                   std::string_view command);

// The origin of an absolute address as libcurl's URL parser reads it (the reading the
// network layer uses): scheme and host lower-cased, the port as given or the scheme's
// default, empty for a scheme libcurl does not know (the host's own asset scheme).
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};
std::optional<Origin> origin_of(std::string_view url);

// A URL scope: absolute address patterns where scheme, host and port must match
// exactly and a trailing `*` stands for any remainder (path separators and query
// included). Addresses are read by libcurl's URL parser, the same reading the
// network layer uses, never compared as raw strings.
class Scope {
 public:
  explicit Scope(std::vector<std::string> patterns);

  // The address as the parser normalised it, when some pattern admits it.
  std::optional<std::string> admit(std::string_view url) const;

  const std::vector<std::string>& patterns() const { return patterns_; }

 private:
  struct Pattern {
    std::string scheme, host, port, prefix;  // prefix: path+query before `*`
    bool wildcard = false;
  };
  std::vector<std::string> patterns_;
  std::vector<Pattern> parsed_;
};

}  // namespace zelvo::bridge
