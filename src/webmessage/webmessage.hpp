// The bridge over a web view whose messages have no reply of their own (WebView2's
// web messages): judges each message the top-level document posts, dispatches the
// calls it admits, and turns each answer into the text that goes back to the page,
// carrying the call's number. Platform-free: the Windows web view layer feeds it, and
// tests and the browser suite drive it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "platform/main_thread.hpp"

namespace zelvo::webmessage {

// One message as WebView2 reports it.
struct Incoming {
  std::string source;               // address of the sending document (the event's Source)
  std::string shown;                // address the web view shows now
  std::optional<std::string> text;  // the message, when it was posted as a string
};

class Gate {
 public:
  using OnCall = std::function<void(std::string_view, const bridge::Json&, bridge::Reply)>;
  // Hands one answer text to the page (PostWebMessageAsString), on the main thread.
  using Post = std::function<void(const std::string& text)>;

  Gate(std::string app_origin, std::string key, platform::MainThread& main, OnCall on_call,
       Post post);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Main thread. A refused message is answered with the refusal when it can be (its
  // number is known); an admitted one goes to on_call with a reply bound to the main
  // thread.
  void receive(const Incoming& message);

  // A new top-level document is loading: answers still due to the old one are
  // dropped, so they never reach a page that reused their numbers.
  void new_document();

  // The text that carries an answer to the page's call `id`.
  static std::string answer_text(const bridge::Json& id, const bridge::Result& result);

 private:
  struct State {
    Post post;
    std::uint64_t document = 0;
  };
  bool ours(std::string_view address) const;

  std::string app_origin_;
  std::string key_;
  platform::MainThread& main_;
  OnCall on_call_;
  std::shared_ptr<State> state_;
};

}  // namespace zelvo::webmessage
