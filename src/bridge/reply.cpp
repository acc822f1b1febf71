#include <memory>

#include "bridge/bridge.hpp"

namespace zelvo::bridge {

std::shared_ptr<Reply::State> Reply::make(Deliver deliver, platform::MainThread* main) {
  std::unique_ptr<State, Release> owned(
      std::make_unique<State>(State{std::move(deliver), main, std::this_thread::get_id()})
          .release());
  return std::shared_ptr<State>(std::move(owned));
}

void Reply::Release::operator()(State* state) const {
  if (!state->main || std::this_thread::get_id() == state->home) {
    std::unique_ptr<State> gone(state);
    return;
  }
  // The last copy went away on a worker: what the delivery holds (the page's pending
  // answer) is released on the main thread.
  state->main->post([state] { std::unique_ptr<State> gone(state); });
}

void Reply::operator()(Result result) const {
  if (!state_ || !state_->deliver) return;
  if (!state_->main || std::this_thread::get_id() == state_->home) {
    state_->deliver(std::move(result));
    return;
  }
  state_->main->post([state = state_, result = std::move(result)]() mutable {
    state->deliver(std::move(result));
  });
}

}  // namespace zelvo::bridge
