#include <memory>

#include "bridge/bridge.hpp"

namespace zelvo::bridge {

std::shared_ptr<Reply::State> Reply::make(Deliver deliver, Post post) {
  std::unique_ptr<State, Release> owned(
      std::make_unique<State>(
          State{std::move(deliver), std::move(post), std::this_thread::get_id()})
          .release());
  return std::shared_ptr<State>(std::move(owned));
}

void Reply::Release::operator()(State* state) const {
  if (!state->post || std::this_thread::get_id() == state->home) {
    std::unique_ptr<State> gone(state);
    return;
  }
  // The last copy went away on a worker: what the delivery holds (the page's pending
  // answer) is released on the main thread.
  // The post function is moved out first: the posted work frees the state it lives in.
  auto post = std::move(state->post);
  post([state] { std::unique_ptr<State> gone(state); });
}

void Reply::operator()(Result result) const {
  if (!state_ || !state_->deliver) return;
  if (!state_->post || std::this_thread::get_id() == state_->home) {
    state_->deliver(std::move(result));
    return;
  }
  state_->post([state = state_, result = std::move(result)]() mutable {
    state->deliver(std::move(result));
  });
}

}  // namespace zelvo::bridge
