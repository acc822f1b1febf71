// In-memory doubles of the platform interfaces that window presence uses, shared by
// the presence tests and the host's wiring test.
#pragma once

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/window.hpp"
#include "presence/presence.hpp"

namespace zelvo::test {

// Records every call; queries answer from its state, operations answer `ops_work`
// and change the state only when they work.
class FakeWindow : public platform::Window {
 public:
  bool visible = false, minimized = false, focused = false;
  bool ops_work = true;
  platform::Size size{};
  std::vector<std::string> calls;

  bool is_visible() override { return log("is_visible"), visible; }
  bool is_minimized() override { return log("is_minimized"), minimized; }
  bool is_focused() override { return log("is_focused"), focused; }
  bool hide() override {
    log("hide");
    if (ops_work) visible = focused = false;
    return ops_work;
  }
  bool show() override {
    log("show");
    if (ops_work) visible = true;
    return ops_work;
  }
  bool minimize() override { return log("minimize"), ops_work; }
  bool unminimize() override {
    log("unminimize");
    if (ops_work) minimized = false;
    return ops_work;
  }
  bool set_min_size(platform::Size s) override { return log("min " + text(s)), ops_work; }
  bool set_max_size(platform::Size s) override { return log("max " + text(s)), ops_work; }
  bool set_size(platform::Size s) override {
    log("size " + text(s));
    if (ops_work) size = s;
    return ops_work;
  }
  bool focus() override {
    log(token.empty() ? "focus" : "focus with " + token);
    token.clear();
    if (ops_work) focused = true;
    return ops_work;
  }
  bool close() override { return log("close"), ops_work; }
  bool start_dragging() override { return log("start_dragging"), ops_work; }
  bool toggle_maximize() override { return log("toggle_maximize"), ops_work; }
  void set_activation_token(std::string t) override { token = std::move(t); }
  void rest() override { log("rest"); }
  void wake() override { log("wake"); }

  std::string token;

 private:
  void log(std::string c) { calls.push_back(std::move(c)); }
  static std::string text(platform::Size s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
  }
};

// Holds what it is asked to register, or refuses with `refuse`.
class FakeShortcuts : public presence::GlobalShortcuts {
 public:
  std::optional<std::string> refuse;
  std::vector<presence::Shortcut> held;
  std::expected<void, std::string> register_shortcut(const presence::Shortcut& s) override {
    if (refuse) return std::unexpected(*refuse);
    held.push_back(s);
    return {};
  }
  bool is_registered(const presence::Shortcut& s) const override {
    return std::find(held.begin(), held.end(), s) != held.end();
  }
};

// Claims or not as told, and keeps what a second launch would send.
class FakeChannel : public presence::InstanceChannel {
 public:
  std::expected<bool, std::string> claim_answer = true;
  presence::LaunchHandler handler;
  std::vector<presence::Launch> sent;
  std::expected<bool, std::string> claim(presence::LaunchHandler on_launch) override {
    handler = std::move(on_launch);
    return claim_answer;
  }
  presence::HandOver hand_over(const presence::Launch& launch) override {
    sent.push_back(launch);
    return presence::HandOver::no_answer;
  }
  void release() override { released = true; }
  bool released = false;
};

}  // namespace zelvo::test
