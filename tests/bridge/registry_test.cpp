/*
 * Exercises the path of a call through Registry: the name is looked up, the window label's grant
 * is checked, the handler runs and its Reply carries the result back. The grants come from the
 * built-in manifest, so these tests also depend on its contents. Later tests cover the content
 * policy and channels, where a command sends messages that the page collects with pull calls until
 * the command answers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "bridge/bridge.hpp"
#include "manifest/manifest.hpp"

namespace {

using zelvo::bridge::Json;
using zelvo::bridge::Registry;
using zelvo::bridge::Result;

// Registering a command does not grant it: shortcut:register has a handler here and is still
// refused to "main". The handlers capture this, so a Fixture must stay where it was built.
struct Fixture {
  const zelvo::manifest::PermissionSet& perms = zelvo::manifest::builtin().permissions;
  Registry registry{perms};
  int token_get_calls = 0;
  int minimize_calls = 0;

  Fixture() {
    registry.add_host_command("token_get", [this](const Json&, zelvo::bridge::Reply r) {
      ++token_get_calls;
      r(Json(nullptr));
    });
    registry.add_facility_command("window", "minimize",
                                  [this](const Json&, zelvo::bridge::Reply r) {
                                    ++minimize_calls;
                                    r(Json(nullptr));
                                  });
    registry.add_facility_command("shortcut", "register",
                                  [](const Json&, zelvo::bridge::Reply r) { r(Json(true)); });
  }

  // Starts from an error, so a call that is never answered cannot pass for a success, and checks
  // that exactly one answer came. This relies on the handlers answering before dispatch returns.
  Result call(std::string_view label, std::string_view name) {
    Result out = std::unexpected(std::string("no answer"));
    int answers = 0;
    registry.dispatch(label, name, Json::object(), [&](Result r) {
      out = std::move(r);
      ++answers;
    });
    EXPECT_EQ(answers, 1) << name;
    return out;
  }
};

TEST(Registry, DispatchesOnTheExactNameAndChecksGrants) {
  struct Case {
    const char* label;
    const char* name;
    const char* error;  // nullptr: success
  };
  // A name without a colon is a host command and is "not found" unless it matches exactly,
  // including case and trailing spaces. A name with a colon needs a grant for the label first;
  // updater:check gets past that step and fails only because no handler is registered for it. In
  // errors each control character becomes one "?", so "\r\n" gives two.
  const Case cases[] = {
      {"main", "token_get", nullptr},
      {"main", "Token_get", "command Token_get not found"},
      {"main", "token_get ", "command token_get  not found"},
      {"main", "TOKEN_GET", "command TOKEN_GET not found"},
      {"main", "window:minimize", nullptr},
      {"other", "window:minimize", "window:minimize not allowed"},
      {"main", "shortcut:register", "shortcut:register not allowed"},
      {"main", "window:Minimize", "window:Minimize not allowed"},
      {"main", "updater:check", "not implemented"},
      // The page's name is echoed, but a refusal stays one line.
      {"main", "token\nget", "command token?get not found"},
      {"main", "opener:x\r\ny", "opener:x??y not allowed"},
  };
  for (const auto& c : cases) {
    // A new registry for each case, so no call can affect the next.
    Fixture f;
    auto r = f.call(c.label, c.name);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error();
    }
  }
}

// Three different refusals, an unknown host command, a label without the grant and a name in the
// wrong case; the counters prove that no handler ran before the refusal.
TEST(Registry, RefusedCallsTouchNothing) {
  Fixture f;
  f.call("main", "Token_get");
  f.call("other", "window:minimize");
  f.call("main", "window:Minimize");
  EXPECT_EQ(f.token_get_calls, 0);
  EXPECT_EQ(f.minimize_calls, 0);
}

TEST(Registry, StringArgNamesTheKeyAndTheCommand) {
  using zelvo::bridge::string_arg;
  EXPECT_EQ(string_arg(Json{{"token", "zlv_x"}}, "token", "token_set").value(), "zlv_x");
  // A missing key, a number, a null, an array and a bare string: anything but an object with a
  // string under the key is refused. The message is checked piece by piece, which leaves its exact
  // wording free.
  for (const Json& bad :
       {Json::object(), Json{{"token", 5}}, Json{{"token", nullptr}}, Json::array(), Json("x")}) {
    auto r = string_arg(bad, "token", "token_set");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("invalid args"), std::string::npos);
    EXPECT_NE(r.error().find("token"), std::string::npos);
    EXPECT_NE(r.error().find("token_set"), std::string::npos);
  }
}

TEST(ContentPolicy, NamesTheServiceAndTheImageHostAndNoScriptSource) {
  const auto& m = zelvo::manifest::builtin();
  auto csp = zelvo::manifest::content_policy(m);
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  // The match covers the sources in this order, with the service's origin right after the ipc
  // ones.
  EXPECT_NE(csp.find("connect-src 'self' ipc: http://ipc.localhost " + m.service_origin),
            std::string::npos);
  EXPECT_NE(csp.find("img-src 'self' data: https://cdn.discordapp.com"), std::string::npos);
  EXPECT_NE(csp.find("font-src 'self' data:"), std::string::npos);
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  // With no script-src, scripts fall under default-src and may come only from the page's own
  // origin; the inline allowance stays limited to styles.
  EXPECT_EQ(csp.find("script-src"), std::string::npos);
}

// A command that keeps its reply and its channel, so the test decides when each speaks.
TEST(Channels, DeliverInOrderAndCloseWhenTheCallAnswers) {
  const auto& perms = zelvo::manifest::builtin().permissions;
  Registry registry{perms};
  zelvo::bridge::Reply held;
  zelvo::bridge::Channel progress;
  registry.add_facility_command(
      "updater", "download", [&](const Json& args, zelvo::bridge::Reply r) {
        // The argument must be an object that holds the channel's id under "__zelvoChannel".
        // Otherwise sender gives an error, which is passed on as the command's answer.
        auto sender = registry.channels()->sender(args, "onEvent", "updater:download");
        if (!sender) return r(std::unexpected(sender.error()));
        progress = *sender;
        held = std::move(r);
      });
  std::vector<Json> pulled;  // every batch, in the order the page receives them
  // Each call is one request by the page for the next batch; its callback runs at once or later,
  // depending on what the channel holds.
  std::function<void()> pull = [&] {
    registry.dispatch("main", zelvo::bridge::kChannelPull, {{"id", "p.1"}}, [&](Result r) {
      ASSERT_TRUE(r.has_value());
      pulled.push_back(*r);
    });
  };
  std::optional<Result> answer;
  registry.dispatch("main", "updater:download", {{"onEvent", {{"__zelvoChannel", "p.1"}}}},
                    [&](Result r) { answer = std::move(r); });
  // No pull is waiting yet, so 1 and 2 are queued and the first pull takes both in one batch.
  progress(Json(1));
  progress(Json(2));
  pull();  // what is queued comes at once
  pull();  // this one waits
  // Answers the waiting second pull with 3 alone. The third pull then waits with nothing queued.
  progress(Json(3));
  pull();
  // Answering the command closes its channel, which releases the third pull with no messages and
  // closed set to true.
  held(Json("bytes"));
  progress(Json("late"));  // after the answer: dropped
  pull();                  // a finished channel is unknown: closed at once

  const Json expected = Json::array({
      {{"messages", {1, 2}}, {"closed", false}},
      {{"messages", {3}}, {"closed", false}},
      {{"messages", Json::array()}, {"closed", true}},
      {{"messages", Json::array()}, {"closed", true}},
  });
  // Four pulls, four batches: none is lost or answered twice.
  EXPECT_EQ(Json(pulled), expected);
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(registry.channels()->open_count(), 0u);

  // Not a channel: the command refuses, and nothing stays open.
  std::optional<Result> refused;
  // "p.2" is a plain string and not a channel object.
  registry.dispatch("main", "updater:download", {{"onEvent", "p.2"}},
                    [&](Result r) { refused = std::move(r); });
  ASSERT_TRUE(refused && !refused->has_value());
  EXPECT_EQ(refused->error(),
            "invalid args `onEvent` for command `updater:download`: expected a channel");
  EXPECT_EQ(registry.channels()->open_count(), 0u);
}

#ifndef NDEBUG
// A channel's queue is the main thread's: a worker that sends on it stops a debug build
// instead of racing the page's pulls.
TEST(ChannelsDeathTest, ASendFromAnotherThreadStopsADebugBuild) {
  // This style runs the test program afresh for the child process instead of only forking it,
  // which suits a statement that starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& perms = zelvo::manifest::builtin().permissions;
  Registry registry{perms};
  auto sender =
      registry.channels()->sender({{"onEvent", {{"__zelvoChannel", "p.1"}}}}, "onEvent", "test");
  ASSERT_TRUE(sender.has_value());
  (*sender)(Json(1));  // on the registry's own thread
  // The statement runs in a child process, so the test itself survives the abort. The join keeps
  // the child alive until the worker has made its call; the text is matched against the child's
  // error output.
  EXPECT_DEATH(std::thread([&] { (*sender)(Json(2)); }).join(),
               "bridge::Channel called off the main thread");
}
#endif

}  // namespace
