// The main-thread rule as the window and the instance channel hold it for the host.
#include <gtest/gtest.h>

#include <thread>

#include "doubles/loop.hpp"
#include "doubles/presence.hpp"

namespace zelvo {
namespace {

// Calls made from a worker run later, on the main thread, in order; a call made on the
// main thread runs at once.
TEST(MainThreadRule, WindowAndChannelCallsFromAWorkerRunOnTheMainThread) {
  test::FakeLoop loop;
  auto owned = std::make_unique<test::FakeWindow>();
  test::FakeWindow& window = *owned;
  platform::MainThreadWindow held(std::move(owned), loop);
  auto channel_owned = std::make_unique<test::FakeChannel>();
  test::FakeChannel& channel = *channel_owned;
  presence::MainThreadChannel channel_held(std::move(channel_owned), loop);

  std::thread worker([&] {
    EXPECT_FALSE(loop.here());
    EXPECT_TRUE(held.show());
    held.set_activation_token("token");
    EXPECT_TRUE(held.focus());
    channel_held.release();
  });
  worker.join();
  EXPECT_TRUE(window.calls.empty()) << "nothing ran on the worker";
  EXPECT_FALSE(channel.released);
  loop.drain();
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus with token"}));
  EXPECT_TRUE(channel.released);

  EXPECT_TRUE(held.hide());
  EXPECT_EQ(window.calls.back(), "hide") << "on the main thread at once";
  EXPECT_TRUE(channel_held.claim([](const presence::Launch&) {}).value());
}

TEST(MainThreadRule, ACallPostedForAWindowThatWentDoesNothing) {
  test::FakeLoop loop;
  auto held =
      std::make_unique<platform::MainThreadWindow>(std::make_unique<test::FakeWindow>(), loop);
  std::thread([&] { held->close(); }).join();
  held.reset();
  loop.drain();  // the posted close finds no window; nothing to crash on
}

#ifndef NDEBUG
// A query cannot wait for the main thread's answer: debug builds stop at the fault.
TEST(MainThreadRuleDeathTest, AQueryFromAWorkerStopsADebugBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::FakeLoop loop;
  platform::MainThreadWindow held(std::make_unique<test::FakeWindow>(), loop);
  EXPECT_DEATH(std::thread([&] { held.is_visible(); }).join(),
               "Window::is_visible called off the main thread");
  presence::MainThreadChannel channel(std::make_unique<test::FakeChannel>(), loop);
  EXPECT_DEATH(std::thread([&] { (void)channel.claim({}); }).join(),
               "InstanceChannel::claim called off the main thread");
}
#endif

}  // namespace
}  // namespace zelvo
