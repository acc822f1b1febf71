// The host's side of the browser suite for the bridge script's WebView2 form: the
// real dispatcher (the command registry with the main window's permission set, the
// vault over an in-memory store) behind the web-message gate, speaking to the suite
// over standard input and output, one JSON line per message:
//   in:  {"source": <sender's address>, "shown": <view's address>, "text": <string|null>}
//   out: the text the web view layer posts back to the page
// A frame's messages never reach the gate (the suite's stand-in drops them, as the
// layer does). Commands besides the host's own: "slow" answers from a worker after
// 150 ms, "fast" at once, "relay:fetch" echoes, "updater:download" reports three
// progress messages through its channel before it answers.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "manifest/manifest.hpp"
#include "vault/vault.hpp"
#include "webmessage/webmessage.hpp"

namespace {

using namespace zelvo;

class Main final : public platform::MainThread {
 public:
  void post(std::function<void()> work) override {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_all();
  }
  void run() {
    for (;;) {
      std::function<void()> f;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty() || done_; });
        if (queue_.empty()) return;
        f = std::move(queue_.front());
        queue_.pop_front();
      }
      f();
    }
  }
  void finish() {
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool done_ = false;
};

class MemoryStore final : public vault::CredentialStore {
 public:
  void read(std::string_view, std::string_view,
            vault::Done<std::optional<vault::Secret>> done) override {
    if (!value_) return done(std::nullopt);
    done(vault::Secret(*value_));
  }
  void write(std::string_view, std::string_view, vault::Secret secret,
             vault::Done<void> done) override {
    value_ = std::string(secret.view());
    done({});
  }
  void remove(std::string_view, std::string_view, vault::Done<void> done) override {
    value_.reset();
    done({});
  }

 private:
  std::optional<std::string> value_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zelvo-webmessage-host APP_ORIGIN KEY\n";
    return 2;
  }
  Main main_thread;
  const auto& m = manifest::builtin();
  bridge::Registry registry(m.permissions);
  vault::add_commands(registry,
                      std::make_shared<vault::Vault>(std::make_shared<MemoryStore>(), "test"));
  registry.add_host_command("fast", bridge::sync([](const bridge::Json& a) {
                              return bridge::Result(bridge::Json{{"fast", a}});
                            }));
  registry.add_host_command("slow", [](const bridge::Json& a, bridge::Reply reply) {
    std::thread([a, reply] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      reply(bridge::Result(bridge::Json{{"slow", a}}));
    }).detach();
  });
  registry.add_facility_command("relay", "fetch", bridge::sync([](const bridge::Json& a) {
                                  return bridge::Result(bridge::Json{{"echo", a}});
                                }));
  auto channels = registry.channels();
  registry.add_facility_command("updater", "download",
                                [channels](const bridge::Json& a, bridge::Reply reply) {
                                  auto send = channels->sender(a, "onEvent", "download");
                                  if (!send) return reply(std::unexpected(send.error()));
                                  for (int i = 1; i <= 3; ++i) (*send)(bridge::Json{{"chunk", i}});
                                  reply(bridge::Result(nullptr));
                                });

  webmessage::Gate gate(
      argv[1], argv[2], main_thread,
      [&](std::string_view cmd, const bridge::Json& args, bridge::Reply reply) {
        registry.dispatch(m.permissions.window_label, cmd, args, std::move(reply));
      },
      [](const std::string& text) { std::cout << text << '\n'
                                              << std::flush; });

  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto msg = bridge::Json::parse(line, nullptr, false);
      if (!msg.is_object()) continue;
      webmessage::Incoming in;
      in.source = msg.value("source", "");
      in.shown = msg.value("shown", "");
      if (auto t = msg.find("text"); t != msg.end() && t->is_string())
        in.text = t->get<std::string>();
      main_thread.post([&gate, in] { gate.receive(in); });
    }
    // Answers still on their way (the slow command) are let through first.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    main_thread.finish();
  });
  main_thread.run();
  reader.join();
  return 0;
}
