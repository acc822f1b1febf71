/*
 * Drives start() with a fake set of steps and a string stream in place of the real application and
 * its error output. The tests of start() compare the exit status and the steps reached, and most
 * of them the exact error text too. Two of them pass a thread runner of their own as third
 * argument, one to refuse the thread and one to see the stack size asked for. The last test calls
 * run_on_thread directly.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "host/startup.hpp"

namespace {

using namespace zelvo::host;

// Records the order of the steps and fails the one it is told to.
struct FakeSteps final : StartupSteps {
  // Stays empty by default, which matches none of the step names, so an untouched FakeSteps
  // succeeds throughout.
  std::string fail;  // step name
  bool second_launch = false;
  std::vector<std::string> order;

  // The name is recorded before the failure is decided, so a failing step is itself the last entry
  // in order.
  Status step(const std::string& name) {
    order.push_back(name);
    if (name == fail) return std::unexpected("boom in " + name);
    return {};
  }
  std::expected<Start, std::string> create_app() override {
    if (auto s = step("create_app"); !s) return std::unexpected(s.error());
    // A second launch is a successful result, not an error, which is why it can end with status 0.
    return second_launch ? Start::exit_now : Start::run;
  }
  Status build_context() override { return step("build_context"); }
  Status start_event_loop() override { return step("start_event_loop"); }
  Status create_main_window() override { return step("create_main_window"); }
  Status install_facilities() override { return step("install_facilities"); }
  Status setup() override { return step("setup"); }
  int run_event_loop() override {
    order.push_back("run_event_loop");
    return 0;
  }
};

TEST(Startup, FailurePathsEndWith101AndTheirMessage) {
  struct Case {
    const char* fail;
    const char* message;
  };
  const Case cases[] = {
      {"create_app", "error while running Zelvo: boom in create_app\n"},
      {"build_context",
       "the generated application context failed during creation: boom in build_context\n"},
      {"start_event_loop", "error while running Zelvo: boom in start_event_loop\n"},
      {"create_main_window", "Failed to setup app: boom in create_main_window\n"},
      {"install_facilities", "error while running Zelvo: boom in install_facilities\n"},
      {"setup", "Failed to setup app: error encountered during setup hook: boom in setup\n"},
  };
  for (const auto& c : cases) {
    FakeSteps steps;
    steps.fail = c.fail;
    // A new stream and new steps for each row, since the text is compared whole and would
    // otherwise hold earlier messages.
    std::ostringstream err;
    EXPECT_EQ(start(steps, err), kExitFailure) << c.fail;
    EXPECT_EQ(err.str(), c.message);
    EXPECT_EQ(steps.order.back(), c.fail) << "nothing runs after a failed step";
  }
}

TEST(Startup, ContextThreadThatCannotBeCreatedEndsWith101) {
  FakeSteps steps;
  std::ostringstream err;
  // Never calls the work it is given, so build_context, which belongs to that thread, must be
  // missing from the order below.
  auto no_thread = [](std::size_t, std::function<void()>) -> Status {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  EXPECT_EQ(start(steps, err, no_thread), kExitFailure);
  EXPECT_EQ(err.str(),
            "unable to create thread with 8MiB stack: Resource temporarily unavailable\n");
  EXPECT_EQ(steps.order, std::vector<std::string>{"create_app"});
}

TEST(Startup, RunsInOrderWithTheContextOnAn8MiBThread) {
  FakeSteps steps;
  std::ostringstream err;
  std::size_t stack = 0;
  // Notes the requested size, then hands over to the real run_on_thread so that the work still
  // runs and the order can be checked.
  auto runner = [&](std::size_t s, std::function<void()> work) {
    stack = s;
    return run_on_thread(s, std::move(work));
  };
  EXPECT_EQ(start(steps, err, runner), 0);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(steps.order,
            (std::vector<std::string>{"create_app", "build_context", "start_event_loop",
                                      "create_main_window", "install_facilities", "setup",
                                      "run_event_loop"}));
  EXPECT_EQ(err.str(), "");
}

TEST(Startup, SecondLaunchEndsWithZeroBeforeAnythingElse) {
  FakeSteps steps;
  steps.second_launch = true;
  std::ostringstream err;
  EXPECT_EQ(start(steps, err), 0);
  EXPECT_EQ(steps.order, std::vector<std::string>{"create_app"});
}

TEST(Startup, RunOnThreadReallyGivesTheStack) {
  // Touch most of 8 MiB on the worker: the default 8 MiB main-thread limit is not
  // what is being measured here, the thread's own stack is.
  bool ran = false;
  auto r = run_on_thread(kContextStack, [&] {
    // 6 MiB fits in the 8 MiB stack with room for other frames; volatile keeps the writes to both
    // ends from being optimised away.
    volatile char big[6u << 20];
    big[0] = 1;
    big[sizeof big - 1] = 1;
    ran = big[0] == 1;
  });
  EXPECT_TRUE(r.has_value());
  EXPECT_TRUE(ran);
}

}  // namespace
