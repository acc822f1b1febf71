#include "webmessage/webmessage.hpp"

#include <utility>

namespace zelvo::webmessage {
namespace {

constexpr char kNotOurs[] = "bridge refused: not the application's document";
constexpr char kMalformed[] = "bridge refused: malformed message";

}  // namespace

Gate::Gate(std::string app_origin, std::string key, platform::MainThread& main, OnCall on_call,
           Post post)
    : app_origin_(std::move(app_origin)),
      key_(std::move(key)),
      main_(main),
      on_call_(std::move(on_call)),
      state_(std::make_shared<State>(State{std::move(post), 0})) {}

Gate::~Gate() = default;

bool Gate::ours(std::string_view address) const {
  auto o = bridge::origin_of(address);
  return o && o == bridge::origin_of(app_origin_);
}

std::string Gate::answer_text(const bridge::Json& id, const bridge::Result& result) {
  bridge::Json envelope = result ? bridge::Json{{"id", id}, {"ok", *result}}
                                 : bridge::Json{{"id", id}, {"err", result.error()}};
  // Invalid UTF-8 in an answer is replaced rather than thrown across a callback.
  return envelope.dump(-1, ' ', false, bridge::Json::error_handler_t::replace);
}

void Gate::receive(const Incoming& in) {
  auto state = state_;
  auto refuse = [&](const bridge::Json& id, const char* why) {
    // Without a number the page cannot tell whose answer it is: nothing to send.
    if (!id.is_null() && state->post)
      state->post(answer_text(id, std::unexpected(std::string(why))));
  };
  if (!in.text) return refuse(nullptr, kMalformed);
  auto msg = bridge::parse_message(*in.text);
  // A message too deep to read, or not one of ours: its number is not to be trusted.
  if (!msg) return refuse(nullptr, kMalformed);
  // Only the application's own top-level document: the sender and what the view
  // shows must both be our origin, and the message must carry the bridge script's key.
  if (!ours(in.source) || !ours(in.shown) || msg->key != key_) return refuse(msg->id, kNotOurs);
  if (msg->id.is_null()) return;  // no way to answer it

  std::weak_ptr<State> weak = state;
  const std::uint64_t document = state->document;
  bridge::Json id = msg->id;
  auto reply = bridge::Reply::on_main(main_.poster(), [weak, document, id](bridge::Result r) {
    auto s = weak.lock();
    if (!s || s->document != document || !s->post) return;
    s->post(answer_text(id, r));
  });
  try {
    on_call_(msg->cmd, msg->args, std::move(reply));
  } catch (const std::exception& e) {
    if (state->document == document && state->post)
      state->post(answer_text(id, std::unexpected(std::string("command failed: ") + e.what())));
  }
}

void Gate::new_document() { ++state_->document; }

}  // namespace zelvo::webmessage
