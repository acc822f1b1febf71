#include <optional>
#include <utility>

#include "bridge/bridge.hpp"

namespace zelvo::bridge {

struct Bursts::State {
  std::uint64_t document = 0;  // counts resets: a late answer of an older one goes nowhere
  std::uint64_t next_late = 0;
  std::string ready;  // late answers not yet pulled, each "[N,answer]", comma-separated
  std::size_t ready_count = 0;
  Send waiting;  // a pull with nothing to take yet

  void flush() {
    if (!waiting || ready_count == 0) return;
    Send send = std::move(waiting);
    waiting = nullptr;
    std::string text = "[" + std::move(ready) + "]";
    ready.clear();
    ready_count = 0;
    send(std::move(text));
  }
};

namespace {

// One burst's answers while it runs; a call's slot gets its late number when the burst
// is answered without it.
struct Slots {
  std::vector<std::optional<std::string>> answers;
  std::vector<std::uint64_t> late;
  bool sent = false;
};

}  // namespace

// One call of a burst: answers once, and answers kDropped when its command lets every
// copy of its delivery go unanswered (the last copy goes on the main thread).
struct Bursts::Pending {
  std::weak_ptr<State> state;
  std::shared_ptr<Slots> slots;
  std::size_t index = 0;
  std::uint64_t document = 0;
  bool done = false;

  Pending(std::weak_ptr<State> st, std::shared_ptr<Slots> sl, std::size_t i, std::uint64_t d)
      : state(std::move(st)), slots(std::move(sl)), index(i), document(d) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    if (!done) answer(std::unexpected(std::string(kDropped)));
  }

  void answer(const Result& r) {
    if (done) return;
    done = true;
    std::string text = answer_text(r);
    if (!slots->sent) {
      slots->answers[index] = std::move(text);
      return;
    }
    auto s = state.lock();
    if (!s || s->document != document) return;
    if (s->ready_count++) s->ready += ',';
    s->ready += "[" + std::to_string(slots->late[index]) + "," + text + "]";
    s->flush();
  }
};

Bursts::Bursts() : state_(std::make_shared<State>()) {}

void Bursts::run(std::vector<Call> calls, const Dispatch& dispatch, const Send& send) {
  auto slots = std::make_shared<Slots>();
  slots->answers.resize(calls.size());
  slots->late.resize(calls.size());
  const std::uint64_t document = state_->document;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto pending = std::make_shared<Pending>(state_, slots, i, document);
    dispatch(calls[i], [pending](Result r) { pending->answer(r); });
  }
  std::string text = "[";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (i) text += ',';
    if (slots->answers[i]) {
      text += *slots->answers[i];
    } else {
      slots->late[i] = ++state_->next_late;
      text += "{\"late\":" + std::to_string(slots->late[i]) + "}";
    }
  }
  text += ']';
  slots->sent = true;
  slots->answers.clear();
  send(std::move(text));
}

void Bursts::pull(Send send) {
  if (state_->waiting) std::exchange(state_->waiting, nullptr)("[]");
  state_->waiting = std::move(send);
  state_->flush();
}

void Bursts::reset() {
  ++state_->document;
  state_->ready.clear();
  state_->ready_count = 0;
  if (state_->waiting) std::exchange(state_->waiting, nullptr)("[]");
}

std::size_t Bursts::ready_count() const { return state_->ready_count; }

}  // namespace zelvo::bridge
