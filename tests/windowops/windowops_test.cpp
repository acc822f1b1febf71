/*
 * Drives the window and version commands through a real registry built with the built-in
 * manifest's permissions, with a recording fake in place of a native window. The fixture installs
 * the commands once per test and hands them a getter, so a test can swap or remove the window
 * afterwards. Each test then dispatches by name as "main" and checks both the answer and the
 * operations the fake noted.
 */
#include <gtest/gtest.h>

#include <optional>

#include "manifest/manifest.hpp"
#include "windowops/windowops.hpp"

namespace {

using zelvo::bridge::Json;
using zelvo::platform::Size;

// Records the operations asked of it; every operation "fails", which callers ignore.
struct RecordingWindow final : zelvo::platform::Window {
  std::vector<std::string> ops;
  bool is_visible() override { return true; }
  bool is_minimized() override { return false; }
  bool is_focused() override { return true; }
  bool hide() override { return note("hide"); }
  bool show() override { return note("show"); }
  bool minimize() override { return note("minimize"); }
  bool unminimize() override { return note("unminimize"); }
  bool set_min_size(Size) override { return note("set_min_size"); }
  bool set_max_size(Size) override { return note("set_max_size"); }
  bool set_size(Size) override { return note("set_size"); }
  bool focus() override { return note("focus"); }
  bool close() override { return note("close"); }
  bool start_dragging() override { return note("start_dragging"); }
  bool toggle_maximize() override { return note("toggle_maximize"); }
  // These three leave no trace in ops, and neither do the state queries above, so a command using
  // them would still match its expected list.
  void set_activation_token(std::string) override {}
  void rest() override {}
  void wake() override {}
  bool note(std::string op) {
    ops.push_back(std::move(op));
    return false;
  }
};

class WindowOps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The getter reads window_ when it is called, not now, which is why a test may set it to null
    // after this.
    zelvo::windowops::install(
        registry_, [this] { return window_; }, zelvo::manifest::builtin().identity.version);
  }
  zelvo::bridge::Result call(const std::string& name) {
    std::optional<zelvo::bridge::Result> out;
    // The reply writes to a local by reference, so it has to come before dispatch returns; with
    // none by then, the result is the error "no answer".
    registry_.dispatch("main", name, Json::object(), [&](zelvo::bridge::Result r) { out = r; });
    return out.value_or(std::unexpected(std::string("no answer")));
  }
  RecordingWindow real_;
  zelvo::platform::Window* window_ = &real_;
  zelvo::bridge::Registry registry_{zelvo::manifest::builtin().permissions};
};

TEST_F(WindowOps, EachCommandAsksTheWindowAndAnswersNullEvenWhenItFails) {
  const std::pair<const char*, const char*> cases[] = {
      {"window:minimize", "minimize"},
      {"window:close", "close"},
      {"window:start_dragging", "start_dragging"},
      {"window:internal_toggle_maximize", "toggle_maximize"},
  };
  for (const auto& [command, op] : cases) {
    // The comparison below is with the whole list, so leftovers from the previous case would fail
    // it: "window:close" must leave exactly {"close"}.
    real_.ops.clear();
    auto r = call(command);
    ASSERT_TRUE(r) << command << ": " << r.error();
    EXPECT_TRUE(r->is_null()) << command;
    EXPECT_EQ(real_.ops, std::vector<std::string>{op}) << command;
  }
}

TEST_F(WindowOps, WithoutTheWindowTheCommandsDoNothing) {
  window_ = nullptr;
  for (const char* command : {"window:minimize", "window:close", "window:start_dragging"}) {
    auto r = call(command);
    ASSERT_TRUE(r) << command;
    EXPECT_TRUE(r->is_null());
  }
  EXPECT_TRUE(real_.ops.empty());
}

TEST_F(WindowOps, VersionIsTheManifests) {
  auto r = call("app:version");
  ASSERT_TRUE(r) << r.error();
  // A literal, so it has to change together with the manifest's version.
  EXPECT_EQ(*r, "0.2.3");
}

}  // namespace
