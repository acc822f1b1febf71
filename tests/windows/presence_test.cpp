// Window presence on Win32 under Wine, with a real message loop: the main window's
// size and states, F3 through RegisterHotKey (registration, a key another program
// holds, presses toggling the window while it has the focus, the guard), and the
// single-instance hand-over between processes. Needs a display (Xvfb).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "presence/presence.hpp"
#include "windows/hotkey.hpp"
#include "windows/instance_channel.hpp"
#include "windows/loop.hpp"
#include "windows/wide.hpp"
#include "windows/window.hpp"

namespace {

using namespace std::chrono_literals;
using zelvo::platform::Size;
namespace presence = zelvo::presence;
namespace win32 = zelvo::win32;

// The unscaled size. Tests compare the real window with w->scale() of these numbers, so they hold
// at other display scales too.
constexpr Size kSize{960, 620};

// Runs the thread's messages until `done` holds or `limit` passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline and again after each batch of messages, so one
  // that already holds needs no messages at all.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG msg;
    // PeekMessageW returns at once on an empty queue; GetMessageW would block and could outlast
    // the limit. The null window takes messages for every window of this thread.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::Sleep(5);
  }
  return true;
}

// The condition never holds, so the whole time is spent on messages. Used where a test must see
// that something does not happen, or has settled.
void pump_for(std::chrono::milliseconds d) {
  pump_until([] { return false; }, d);
}

// Answers null on failure, which callers must assert on: ASSERT macros need a void function, so
// only an EXPECT can report the error here.
std::unique_ptr<win32::MainWindow> make_window() {
  zelvo::platform::WindowSpec spec;
  spec.title = "Zelvo";
  spec.size = kSize;
  spec.background_rgb = 0x08080B;
  auto w = win32::MainWindow::create(std::move(spec));
  EXPECT_TRUE(w) << (w ? "" : w.error());
  return w ? std::move(*w) : nullptr;
}

// Includes the frame. Right and bottom lie just outside the window, so the differences are the
// exact width and height.
Size outer_size(HWND hwnd) {
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  return {r.right - r.left, r.bottom - r.top};
}

// Presses and releases F3 through the system's input queue, as the keyboard would.
void press_f3() {
  // Zeroed first, so the first event has no flags and is a press; only the second is marked as a
  // release. One SendInput call keeps other input from falling between them.
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = VK_F3;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ::SendInput(2, in, sizeof(INPUT));
}

TEST(MainWindow, FixedSizeHiddenUntilShownAndItsStates) {
  auto w = make_window();
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->is_visible()) << "hidden at creation";
  EXPECT_EQ(outer_size(w->hwnd()), (Size{w->scale(960), w->scale(620)}));
  presence::settle_main_window(w.get(), kSize);
  // Visibility and focus are waited for together, as they may change only while messages are
  // handled.
  ASSERT_TRUE(pump_until([&] { return w->is_visible() && w->is_focused(); }));
  EXPECT_FALSE(w->is_minimized());
  // Whatever changed the size, a settle brings back 960 × 620.
  ::SetWindowPos(w->hwnd(), nullptr, 0, 0, 500, 300, SWP_NOMOVE | SWP_NOZORDER);
  presence::settle_main_window(w.get(), kSize);
  pump_for(100ms);
  EXPECT_EQ(outer_size(w->hwnd()), (Size{w->scale(960), w->scale(620)}));

  EXPECT_TRUE(w->minimize());
  ASSERT_TRUE(pump_until([&] { return w->is_minimized(); }));
  // Starts from a minimized window: revealing it has to restore it as well as show it.
  presence::reveal_main_window(w.get(), kSize);
  ASSERT_TRUE(pump_until([&] { return !w->is_minimized() && w->is_visible(); }));
  EXPECT_TRUE(w->hide());
  pump_for(50ms);
  EXPECT_FALSE(w->is_visible());
}

TEST(MainWindow, CloseRunsOnClosedOnce) {
  int closed = 0;
  zelvo::platform::WindowSpec spec;
  spec.size = kSize;
  spec.on_closed = [&] { ++closed; };
  auto w = win32::MainWindow::create(std::move(spec));
  ASSERT_TRUE(w);
  EXPECT_TRUE((*w)->close());
  ASSERT_TRUE(pump_until([&] { return closed == 1; }));
  // The window is already gone, so a second close has nothing to do and reports false.
  EXPECT_FALSE((*w)->close());
  EXPECT_FALSE((*w)->is_visible()) << "a closed window answers queries negatively";
  // Leaves time for a second on_closed; without it the count would be read before a late call
  // could arrive.
  pump_for(50ms);
  EXPECT_EQ(closed, 1);
}

TEST(Hotkey, F3TogglesTheFocusedWindowAndTheGuardHolds) {
  auto w = make_window();
  ASSERT_TRUE(w);
  // Declared after the window and so destroyed before it: the getter is not left with a window
  // that is gone.
  presence::Presence p([&] { return w.get(); }, kSize);
  int presses = 0;
  p.set_shortcuts(std::make_unique<win32::Shortcuts>(
      [&](const presence::Shortcut& s, presence::KeyState st) {
        // Counted before the press is passed on, so a hot key that never came can be told from one
        // that came but did not hide the window.
        ++presses;
        p.on_hotkey(s, st);
      }));
  ASSERT_TRUE(p.register_f3());
  EXPECT_TRUE(p.f3_everywhere());
  p.settle();
  ASSERT_TRUE(pump_until([&] { return w->is_visible() && w->is_focused(); }));

  // Wine hands hot keys over only while one of its windows has the focus.
  press_f3();
  ASSERT_TRUE(pump_until([&] { return presses == 1; })) << "no WM_HOTKEY arrived";
  ASSERT_TRUE(pump_until([&] { return !w->is_visible(); })) << "a press hides the focused window";
  // Less than 250 ms later, a toggle is ignored.
  p.toggle();
  pump_for(50ms);
  EXPECT_FALSE(w->is_visible());
  ::Sleep(300);
  // At least 350 ms have passed since the press took effect and 300 ms since the ignored toggle,
  // so the 250 ms guard is over whichever of them it counts from.
  p.toggle();
  ASSERT_TRUE(pump_until([&] { return w->is_visible(); })) << "past the guard a toggle shows it";
}

TEST(Hotkey, TakenF3IsRefusedAndNotEverywhere) {
  // Another program's registration of the same key.
  ASSERT_TRUE(::RegisterHotKey(nullptr, 7, MOD_NOREPEAT, VK_F3)) << ::GetLastError();
  // No window is needed, as this test goes no further than registration.
  presence::Presence p([] { return nullptr; }, kSize);
  p.set_shortcuts(std::make_unique<win32::Shortcuts>([](auto&, auto) {}));
  // The result is kept and the other registration dropped before any assertion, so a failure here
  // does not leave F3 taken for later tests.
  auto r = p.register_f3();
  ::UnregisterHotKey(nullptr, 7);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HotKey already registered");
  EXPECT_FALSE(p.f3_everywhere());
}

// ---- single instance, between processes ----

std::wstring self_path() {
  // The buffer is cut to the length the call returns, which leaves out the final null; otherwise
  // the path would carry nulls into the command line.
  std::wstring p(MAX_PATH, L'\0');
  p.resize(::GetModuleFileNameW(nullptr, p.data(), MAX_PATH));
  return p;
}

// Starts this program as a second launch of `app_id` with `args`.
win32::Handle launch_child(const std::string& app_id, const std::wstring& args) {
  // CreateProcessW may write to its command line, hence a string of its own. The child sees its
  // path, the flag and the id as arguments 0 to 2, and `args` from 3 on. The caller quotes `args`
  // where needed.
  std::wstring cmd = L"\"" + self_path() + L"\" --second-launch " + *win32::widen(app_id) + L" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return win32::Handle();
  ::CloseHandle(pi.hThread);
  // The process handle passes to the caller, who waits on it and reads the exit code; an empty
  // handle means that the start failed.
  return win32::Handle(pi.hProcess);
}

// Wait for the process first: one that still runs reads as 259 (STILL_ACTIVE). 999 remains if the
// call itself fails.
DWORD exit_code(const win32::Handle& h) {
  DWORD code = 999;
  ::GetExitCodeProcess(h.get(), &code);
  return code;
}

// The process id keeps test runs at the same time apart, and `what` the tests within one run.
std::string unique_id(const char* what) {
  return std::string("gg.zelvo.test.") + what + std::to_string(::GetCurrentProcessId());
}

TEST(SingleInstance, SecondLaunchHandsOverItsArgumentsInUtf16) {
  const auto id = unique_id("handover");
  win32::InstanceChannel channel(id);
  std::vector<presence::Launch> got;
  // The claim answers a bool that may instead be an error; comparing with true rejects both an
  // error and a claim held by someone else.
  ASSERT_EQ(channel.claim([&](const presence::Launch& l) { got.push_back(l); }), true);
  win32::InstanceChannel other(id);
  EXPECT_TRUE(other.claimed_elsewhere());
  EXPECT_FALSE(channel.claimed_elsewhere()) << "the holder is not elsewhere";

  // The escapes make the text independent of the encoding the compiler assumes for the source. The
  // quotes keep the words with spaces together as one argument.
  auto child = launch_child(id, L"--toggle \"\u00e9t\u00e9 \u00b7 \u2713\" \u65e5\u672c");
  ASSERT_TRUE(child);
  ASSERT_TRUE(pump_until([&] { return !got.empty(); }, 10s));
  // Looks at the process without waiting, so messages are still handled while the child ends. A
  // blocking wait would stop this thread from answering it.
  ASSERT_TRUE(pump_until([&] { return ::WaitForSingleObject(child.get(), 0) == WAIT_OBJECT_0; }));
  EXPECT_EQ(exit_code(child), 0u);
  ASSERT_EQ(got.size(), 1u);
  const auto& args = got[0].args;
  // The whole command line is handed over: the path, --second-launch, the id, then the three
  // arguments given above.
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[3], "--toggle");
  EXPECT_EQ(args[4], "été · ✓");
  EXPECT_EQ(args[5], "日本");
  EXPECT_FALSE(got[0].cwd.empty());
  EXPECT_TRUE(presence::wants_toggle(args));
}

TEST(SingleInstance, ClaimIsExclusiveAndReleased) {
  const auto id = unique_id("claim");
  win32::InstanceChannel a(id), b(id);
  ASSERT_EQ(a.claim([](auto&) {}), true);
  // False, not an error: the claim works but `a` holds it, even though both channels live in one
  // process.
  EXPECT_EQ(b.claim([](auto&) {}), false);
  a.release();
  EXPECT_EQ(b.claim([](auto&) {}), true) << "a released claim can be taken";
}

TEST(SingleInstance, NobodyListeningMeansNoAnswer) {
  win32::InstanceChannel c(unique_id("none"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.hand_over({{"zelvo.exe"}, "C:\\", {}}), presence::HandOver::no_answer);
  // 40 tries 25 ms apart take about 1000 ms, or 975 if there is no pause after the last; 900
  // leaves room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms) << "40 tries, 25 ms apart";
}

TEST(SingleInstance, ToggleLaunchesBringForwardAndTwoWithin100msActOnce) {
  const auto id = unique_id("toggle");
  auto w = make_window();
  ASSERT_TRUE(w);
  presence::Presence p([&] { return w.get(); }, kSize);
  win32::InstanceChannel channel(id);
  int launches = 0;
  ASSERT_EQ(channel.claim([&](const presence::Launch& l) {
    // Counted apart from what the launch does to the window, so the test can wait for an ignored
    // launch too.
    ++launches;
    p.on_second_launch(l);
  }), true);

  // A plain second launch brings the hidden window forward.
  auto plain = launch_child(id, L"");
  ASSERT_TRUE(pump_until([&] { return launches == 1; }, 10s));
  ASSERT_TRUE(pump_until([&] { return w->is_visible() && w->is_focused(); }));
  ::Sleep(300);

  // Two --toggle launches close together: the first hides, the second is ignored.
  auto t1 = launch_child(id, L"--toggle");
  // Both carry the same argument, so it doesn't matter which of the two processes gets through
  // first.
  auto t2 = launch_child(id, L"--toggle");
  // One plain launch and two toggles. Waiting for all three proves that the second toggle arrived
  // and was ignored, not merely late.
  ASSERT_TRUE(pump_until([&] { return launches == 3; }, 10s));
  pump_for(100ms);
  EXPECT_FALSE(w->is_visible()) << "acted once: hidden, not shown again";
  // All three launches have been received by now, so this thread can wait without pumping. Exit
  // code 0 means that the child saw its launch delivered.
  for (auto* h : {&plain, &t1, &t2}) {
    ::WaitForSingleObject(h->get(), 5000);
    EXPECT_EQ(exit_code(*h), 0u);
  }
}

// The real executable as a second launch: its entry finds the running instance (here
// this test, holding the build's own claim) before anything heavy and hands over.
TEST(SingleInstance, TheExecutableHandsOverAndExitsZero) {
  const char* exe = std::getenv("ZELVO_EXE");
  const char* app_id = std::getenv("ZELVO_APP_ID");
  if (!exe || !app_id) GTEST_SKIP() << "ctest passes the executable";
  win32::InstanceChannel channel(app_id);
  std::vector<presence::Launch> got;
  auto claimed = channel.claim([&](const presence::Launch& l) { got.push_back(l); });
  ASSERT_TRUE(claimed && *claimed) << "another instance of the test build is running";

  // No helper flag or id here, so --toggle is argument 1 and the list has three entries, against
  // six for a launch by launch_child.
  std::wstring cmd = L"\"" + *win32::widen(exe) + L"\" --toggle \u00e9t\u00e9";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
  ::CloseHandle(pi.hThread);
  win32::Handle process(pi.hProcess);
  ASSERT_TRUE(pump_until([&] { return !got.empty(); }, 10s));
  ASSERT_TRUE(pump_until([&] { return ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0; }));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // For information only: the time is not checked, beyond the limits of the waits above.
  std::printf("zelvo.exe --toggle: handed over and ended after %lld ms\n",
              static_cast<long long>(took.count()));
  EXPECT_EQ(exit_code(process), 0u);
  ASSERT_EQ(got[0].args.size(), 3u);
  EXPECT_EQ(got[0].args[1], "--toggle");
  EXPECT_EQ(got[0].args[2], "été");
}

}  // namespace

// A second launch: hands this process's arguments to the instance and exits 0 (as the
// entry does), or 3 when nothing was delivered.
int main(int argc, char** argv) {
  // Decided before GoogleTest starts, so a child launched by a test hands over and ends without
  // running the tests itself.
  if (argc >= 3 && std::string(argv[1]) == "--second-launch") {
    win32::InstanceChannel channel(argv[2]);
    // Exit code 2 tells "nobody holds the claim" from 3, a hand-over that failed although someone
    // does.
    if (!channel.claimed_elsewhere()) return 2;
    std::wstring cwd(MAX_PATH, L'\0');
    cwd.resize(::GetCurrentDirectoryW(MAX_PATH, cwd.data()));
    // The arguments are read afresh rather than from argv, whose narrow strings are in the ANSI
    // code page and can't hold every character the tests send.
    presence::Launch l{win32::command_line_args(), win32::narrow(cwd), {}};
    return channel.hand_over(l) == presence::HandOver::delivered ? 0 : 3;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
