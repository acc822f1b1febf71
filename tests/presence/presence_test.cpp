/*
 * Checks how toggles, launches and hiding turn into window calls, without a real desktop or real
 * waiting. A fake window logs the calls made on it, and the tests compare that log, in order, with
 * the expected one. Time comes from two separate sources: the toggle guard reads a clock moved by
 * hand, while the page's rest runs on timers of a fake loop. Both can therefore be set to the
 * exact millisecond or second where behaviour changes.
 */
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/loop.hpp"
#include "doubles/presence.hpp"
#include "presence/presence.hpp"

namespace zelvo::presence {
namespace {

using test::FakeShortcuts;
using test::FakeWindow;

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct FakeClock {
  ToggleGuard::TimePoint now{};
  // The returned function keeps a pointer to this clock, so the clock must outlive the guard or
  // Presence that reads it and must not be moved. The tests declare it first for that reason.
  ToggleGuard::Now fn() {
    return [this] { return now; };
  }
};

// The sizes written out in kReveal must match this one.
constexpr platform::Size kSize{960, 620};

// The full log of a reveal, in order. Minimum, maximum and size are all the same, which is what
// holds the window at a fixed size.
const std::vector<std::string> kReveal{"unminimize",   "min 960x620", "max 960x620",
                                       "size 960x620", "show",        "focus"};

// Takes the first list by value, so appending to it leaves the caller's list, often the shared
// kReveal, unchanged.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The limit is inclusive: 250 ms acts and 249 does not. In the 200 ms row, 200 is refused against
// the stamp 0, 400 is accepted because 400 - 0 is enough, and 600 is refused again because 600 -
// 400 is only 200.
TEST(ToggleGuard, ActsOnlyWhenTheLastAcceptedToggleIsAtLeast250msOld) {
  struct Case {
    const char* name;
    std::vector<int> at_ms;
    std::vector<bool> acts;
  } cases[] = {
      {"100 ms apart act once", {0, 100}, {true, false}},
      {"250 ms apart act twice", {0, 250}, {true, true}},
      {"249 ms apart act once", {0, 249}, {true, false}},
      // An ignored toggle does not move the stamp, so every other one acts.
      {"every 200 ms", {0, 200, 400, 600, 800, 1000}, {true, false, true, false, true, false}},
      {"a burst then a pause", {0, 10, 20, 30, 300}, {true, false, false, false, true}},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    // The first toggle of the run acts even at the clock's epoch.
    ToggleGuard guard(clock.fn());
    std::vector<bool> acts;
    for (int ms : c.at_ms) {
      // Each time is set from the epoch rather than added to the last one, so the table lists
      // moments and not gaps.
      clock.now = ToggleGuard::TimePoint{} + std::chrono::milliseconds(ms);
      acts.push_back(guard.accept());
    }
    EXPECT_EQ(acts, c.acts) << c.name;
  }
}

// The log includes the questions as well as the actions. A hidden window is not asked anything
// further, and a minimised one is not asked about focus, so minimised wins even when focus is
// reported. The only row that hides is visible, not minimised and focused.
TEST(ToggleMainWindow, DecidesFromTheWindowStateAskingOnlyWhatItNeeds) {
  struct Case {
    const char* name;
    bool visible, minimized, focused;
    std::vector<std::string> calls;
    bool visible_after;
  } cases[] = {
      {"hidden", false, false, false, concat({"is_visible"}, kReveal), true},
      {"visible and minimised", true, true, false, concat({"is_visible", "is_minimized"}, kReveal),
       true},
      {"visible, another window focused", true, false, false,
       concat({"is_visible", "is_minimized", "is_focused"}, kReveal), true},
      {"visible, minimised and reported focused", true, true, true,
       concat({"is_visible", "is_minimized"}, kReveal), true},
      {"looked at", true, false, true, {"is_visible", "is_minimized", "is_focused", "hide"}, false},
  };
  for (const auto& c : cases) {
    // A new guard for each row, so every toggle is a first one and is never refused for coming too
    // soon.
    FakeClock clock;
    ToggleGuard guard(clock.fn());
    FakeWindow w;
    w.visible = c.visible;
    w.minimized = c.minimized;
    w.focused = c.focused;
    toggle_main_window(guard, &w, kSize);
    EXPECT_EQ(w.calls, c.calls) << c.name;
    EXPECT_EQ(w.visible, c.visible_after) << c.name;
  }
}

// A failing step must not end the sequence: each later call still appears in the log although
// every operation reports failure.
TEST(ToggleMainWindow, EveryStepRunsWhenOperationsFail) {
  FakeClock clock;
  ToggleGuard guard(clock.fn());
  FakeWindow w;
  w.ops_work = false;
  toggle_main_window(guard, &w, kSize);
  EXPECT_EQ(w.calls, concat({"is_visible"}, kReveal));

  FakeWindow looked_at;
  looked_at.visible = looked_at.focused = true;
  looked_at.ops_work = false;
  // Called directly, a reveal asks no questions. Even a window already visible and focused gets
  // the full sequence.
  reveal_main_window(&looked_at, kSize);
  EXPECT_EQ(looked_at.calls, kReveal);
}

TEST(ToggleMainWindow, AnIgnoredToggleTouchesNoWindowAndAbsentWindowStillTakesTheSlot) {
  FakeClock clock;
  ToggleGuard guard(clock.fn());
  toggle_main_window(guard, nullptr, kSize);  // no window: nothing to do, but it was a toggle
  FakeWindow w;
  // 100 ms after the toggle that found no window. That one still set the stamp, so this one is
  // refused before the window is even asked whether it is visible.
  clock.now += 100ms;
  toggle_main_window(guard, &w, kSize);
  EXPECT_TRUE(w.calls.empty());
  // 100 + 150 = 250 ms since the stamp. The refused toggle in between did not move it, so this one
  // acts.
  clock.now += 150ms;
  toggle_main_window(guard, &w, kSize);
  EXPECT_EQ(w.calls, concat({"is_visible"}, kReveal));
}

TEST(ToggleMainWindow, AShownWindowIsBackAtItsFixedSizeAndTwoTogglesRoundTrip) {
  FakeClock clock;
  FakeWindow w;
  // Larger than the fixed size in both directions, so the checks below fail if a reveal leaves the
  // size alone.
  w.size = {1200, 900};
  ToggleGuard guard(clock.fn());
  toggle_main_window(guard, &w, kSize);
  EXPECT_TRUE(w.visible && w.focused);
  EXPECT_EQ(w.size.width, 960);
  EXPECT_EQ(w.size.height, 620);
  // Exactly the guard's limit. The first toggle left the window visible and focused, so this one
  // takes the hiding path.
  clock.now += 250ms;
  toggle_main_window(guard, &w, kSize);
  EXPECT_FALSE(w.visible);
}

TEST(Presence, OnlyAPressOfF3Toggles) {
  FakeClock clock;
  FakeWindow w;
  Presence p([&] { return &w; }, kSize, clock.fn());
  const struct {
    Shortcut s;
    KeyState state;
    bool toggles;
  } cases[] = {
      {f3_shortcut, KeyState::released, false},
      {Shortcut{Key::F3, shift}, KeyState::pressed, false},
      {Shortcut{Key::F3, control | alt}, KeyState::pressed, false},
      {f3_shortcut, KeyState::pressed, true},
  };
  for (const auto& c : cases) {
    w.calls.clear();
    // Well past the guard's 250 ms, so a row without calls was turned down for its key or state
    // and not for its timing.
    clock.now += 1s;
    p.on_hotkey(c.s, c.state);
    // Even a question to the window counts as a call, so a rejected key must leave the window
    // entirely alone.
    EXPECT_EQ(!w.calls.empty(), c.toggles) << c.s.modifiers << " " << static_cast<int>(c.state);
  }
  // The same key with another modifier needs its own id, or the two shortcuts could not be told
  // apart by it.
  EXPECT_NE(f3_shortcut.id(), (Shortcut{Key::F3, shift}.id()));
}

// The switch counts in any position but must match whole and in the same case: "--toggle=1" and
// "--toggle " with a trailing space are ordinary launches.
TEST(Presence, ASecondLaunchTogglesOnlyForTheExactSwitch) {
  const struct {
    std::vector<std::string> args;
    bool hides;
  } cases[] = {
      {{"/usr/bin/zelvo", "--toggle"}, true},
      {{"/usr/bin/zelvo", "x", "--toggle", "y"}, true},
      {{"/usr/bin/zelvo"}, false},
      {{"/usr/bin/zelvo", "--Toggle"}, false},
      {{"/usr/bin/zelvo", "--toggle=1"}, false},
      {{"/usr/bin/zelvo", "--toggle "}, false},
      {{"/usr/bin/zelvo", "-toggle"}, false},
      {{"/usr/bin/zelvo", "toggle"}, false},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    FakeWindow w;
    // From this state a toggle hides and a reveal leaves the window visible, so the final
    // visibility tells which of the two ran.
    w.visible = w.focused = true;  // the user is looking at it
    Presence p([&] { return &w; }, kSize, clock.fn());
    p.on_second_launch({c.args, "/home/someone", ""});
    EXPECT_EQ(wants_toggle(c.args), c.hides) << c.args.back();
    // Anything but the exact switch shows the window and never hides it.
    EXPECT_EQ(w.visible, !c.hides) << c.args.back();
    if (!c.hides) {
      // An ordinary launch goes straight to the reveal: no is_visible or other question comes
      // before it.
      EXPECT_EQ(w.calls, kReveal) << c.args.back();
    }
  }
}

TEST(Presence, TheLaunchActivationTokenReachesTheFocus) {
  FakeClock clock;
  FakeWindow w;
  Presence p([&] { return &w; }, kSize, clock.fn());
  p.on_second_launch({{"zelvo"}, "/", "token-123"});
  // Focus is the last step of a reveal, and the fake adds the token to its entry when one was set
  // beforehand.
  EXPECT_EQ(w.calls.back(), "focus with token-123");
}

TEST(Presence, WithoutAWindowNothingHappensAndWithoutAGrabF3IsNotEverywhere) {
  FakeClock clock;
  Presence p([] { return static_cast<platform::Window*>(nullptr); }, kSize, clock.fn());
  p.toggle();
  p.reveal();
  p.on_second_launch({{"zelvo", "--toggle"}, "/", "t"});
  // No shortcuts object was handed over, so registering returns an error instead of a value, and
  // F3 is not reported as working everywhere.
  EXPECT_FALSE(p.f3_everywhere());
  EXPECT_FALSE(p.register_f3().has_value());
}

TEST(Presence, F3EverywhereFollowsTheRegistration) {
  for (bool refused : {false, true}) {
    Presence p([] { return static_cast<platform::Window*>(nullptr); }, kSize);
    auto s = std::make_unique<FakeShortcuts>();
    // Set before the move below, since p owns the object afterwards and s is empty.
    if (refused) s->refuse = "taken";
    p.set_shortcuts(std::move(s));
    auto r = p.register_f3();
    EXPECT_EQ(r.has_value(), !refused);
    if (refused) {
      // The reason given by the shortcuts object reaches the caller unchanged.
      EXPECT_EQ(r.error(), "taken");
    }
    EXPECT_EQ(p.f3_everywhere(), !refused);
  }
}

// The page rests after a minute hidden and wakes on show: each step is a change the
// window reports ("hide", "show") or time passing on the loop ("+N" seconds).
TEST(PageRest, RestsAfterAMinuteHiddenAndWakesOnShow) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> calls;
    bool resting;
  };
  // Two rows fix when the minute starts. With hide, 30 s, hide, 30 s the page rests, because the
  // second hide does not restart the count and 30 + 30 = 60. With hide, 50 s, show, hide, 59 s it
  // does not, because the show cancelled the first count and the new one is a second short.
  const std::vector<Case> cases = {
      {"a minute hidden, then shown", {"hide", "+59", "+1", "show"}, {"rest", "wake"}, false},
      {"shown before the minute", {"hide", "+59", "show", "+60"}, {}, false},
      {"a repeated hide keeps the first start", {"hide", "+30", "hide", "+30"}, {"rest"}, true},
      {"a new hide starts a new minute", {"hide", "+50", "show", "hide", "+59"}, {}, false},
      {"rests once however long hidden", {"hide", "+60", "+600"}, {"rest"}, true},
      {"a repeated show wakes once", {"hide", "+60", "show", "show"}, {"rest", "wake"}, false},
      {"rests again after the next hide",
       {"hide", "+60", "show", "hide", "+60"},
       {"rest", "wake", "rest"},
       true},
      {"shown from the start", {"show", "+600"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeLoop loop;
    FakeWindow window;
    // PageRest gets its timer and its window through functions. Both capture locals by reference,
    // so loop and window are declared before it and destroyed after it.
    PageRest rest([&](auto delay, auto work) { return loop.after(delay, std::move(work)); },
                  [&] { return &window; });
    // Steps other than "hide" and "show" drop their sign and advance the loop: "+59" becomes 59
    // seconds.
    for (const auto& step : c.steps) {
      if (step == "hide")
        rest.on_shown(false);
      else if (step == "show")
        rest.on_shown(true);
      else
        loop.advance(std::chrono::seconds(std::stoi(step.substr(1))));
    }
    EXPECT_EQ(window.calls, c.calls);
    EXPECT_EQ(rest.resting(), c.resting);
    // A shown window leaves no timer behind.
    if (c.steps.back() == "show") {
      EXPECT_EQ(loop.pending_timers(), 0u);
    }
  }
}

// The optional third argument replaces the one-minute delay, here with 5 ms. The window is looked
// up but absent, so only the resting state can change.
TEST(PageRest, WithoutAWindowNothingIsCalledAndTheStateStillFollows) {
  test::FakeLoop loop;
  PageRest rest([&](auto delay, auto work) { return loop.after(delay, std::move(work)); },
                [] { return static_cast<platform::Window*>(nullptr); }, 5ms);
  rest.on_shown(false);
  loop.advance(5ms);
  EXPECT_TRUE(rest.resting());
  rest.on_shown(true);
  EXPECT_FALSE(rest.resting());
}

TEST(PageRest, TheTestDelayIsAWholeNumberOfMilliseconds) {
  EXPECT_EQ(parse_rest_delay("1500"), std::chrono::milliseconds(1500));
  EXPECT_EQ(parse_rest_delay("1"), std::chrono::milliseconds(1));
  // Zero, signs, fractions, units and leading spaces are all refused. The twenty nines do not fit
  // in 64 bits, and 86400001 is one millisecond more than a day, 24 x 3600 x 1000 = 86400000.
  for (const char* bad :
       {"", "0", "-5", "1.5", "12ms", " 12", "99999999999999999999", "86400001"}) {
    SCOPED_TRACE(bad);
    auto r = parse_rest_delay(bad);
    // An assertion rather than an expectation, because the next line reads the error, which exists
    // only when parsing failed.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("whole number of milliseconds"), std::string::npos);
  }
}

}  // namespace
}  // namespace zelvo::presence
