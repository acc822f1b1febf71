// The host's whole wiring in-process: the real start-up sequence, bridge, relay,
// opener, vault and presence on in-memory doubles of the platform.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "doubles/loop.hpp"
#include "doubles/presence.hpp"
#include "host/host.hpp"
#include "relay/support.hpp"
#include "support/system.hpp"

namespace zelvo::host {
namespace {

using bridge::Json;
using bridge::Result;
namespace fs = std::filesystem;

// The page's end of one call: records the answer, and on which thread the pending
// answer was let go (the web view's pending reply lives exactly as long).
struct PageCall {
  // Stays empty until the reply runs on the main thread. A reply dropped without being run leaves
  // it empty, which is how a test tells "let go" from "answered".
  std::optional<Result> answer;
  std::thread::id released_on;
};

// The destructor reads `call`, so it must never be null here. Declaring the destructor also rules
// out an implicit move: `send` copies its temporary into the shared object, and that temporary
// still has a valid `call` when it dies.
struct PendingAnswer {
  std::shared_ptr<PageCall> call;
  ~PendingAnswer() { call->released_on = std::this_thread::get_id(); }
};

// The main window, recording calls like presence's double, keeping what it was
// built with; close() ends the run as the real one does.
class HostWindow final : public test::FakeWindow {
 public:
  // Moved in by the `main_window` backend once the window exists. Tests fire the callbacks in
  // `spec` and `view` themselves, playing the part of the system and of the page.
  platform::WindowSpec spec;
  platform::WebViewSpec view;
  // Points at the `made` of the `Desktop`. It has to be set before the window dies, because the
  // destructor writes through it without a check.
  std::vector<std::string>* made = nullptr;
  ~HostWindow() override { made->push_back("window destroyed"); }
  bool close() override {
    test::FakeWindow::close();
    // The callback is taken out before it is called, so a second close, or one made from inside
    // the callback, reports nothing more.
    if (auto fn = std::exchange(spec.on_closed, nullptr)) fn();
    return true;
  }
};

// Each operation calls `done` before it returns, so no loop turn is needed between a write and the
// read that follows it.
class MemoryStore final : public vault::CredentialStore {
 public:
  std::map<std::string, std::string> items;  // service + "/" + account -> secret
  void read(std::string_view service, std::string_view account,
            vault::Done<std::optional<vault::Secret>> done) override {
    auto it = items.find(key(service, account));
    // A missing item is an answer, not an error: the caller gets an empty optional, which the page
    // sees as null from `token_get`.
    if (it == items.end()) return done(std::nullopt);
    done(vault::Secret(it->second));
  }
  void write(std::string_view service, std::string_view account, vault::Secret secret,
             vault::Done<void> done) override {
    // Writing to a key that is already there replaces its secret.
    items[key(service, account)] = std::string(secret.view());
    done({});
  }
  void remove(std::string_view service, std::string_view account, vault::Done<void> done) override {
    // Removing an item that does not exist succeeds as well.
    items.erase(key(service, account));
    done({});
  }

 private:
  // Tests look items up by the joined form: service "gg.zelvo.desktop.dev" and account "session"
  // give "gg.zelvo.desktop.dev/session".
  static std::string key(std::string_view s, std::string_view a) {
    return std::string(s) + "/" + std::string(a);
  }
};

// Keeps what a second launch sends beyond its own life (the host lets it go then).
struct RecordingChannel final : test::FakeChannel {
  // Belongs to the `Desktop`, so the launches can still be read once the host has destroyed this
  // channel.
  std::vector<presence::Launch>* handed_over;
  explicit RecordingChannel(std::vector<presence::Launch>* log) : handed_over(log) {}
  presence::HandOver hand_over(const presence::Launch& launch) override {
    handed_over->push_back(launch);
    return presence::HandOver::delivered;
  }
};

// Shows when the host lets go of the hotkeys, in the order of `made`.
struct RecordingShortcuts final : test::FakeShortcuts {
  std::vector<std::string>* made;
  explicit RecordingShortcuts(std::vector<std::string>* m) : made(m) {}
  ~RecordingShortcuts() override { made->push_back("shortcuts released"); }
};

// Records the address and reports success at once; nothing is opened on the machine running the
// tests.
struct FakeLauncher final : opener::Launcher {
  std::vector<std::string>* launched;
  explicit FakeLauncher(std::vector<std::string>* l) : launched(l) {}
  void launch(const std::string& uri, std::function<void(opener::Opened)> done) override {
    launched->push_back(uri);
    done({});
  }
};

// Refuses to install or restart with a fixed text, which lets a test follow the error from here to
// the page's answer.
struct FakeInstaller final : updater::Installer {
  host::UpdateHooks hooks;
  std::expected<void, std::string> install(const updater::Release&, updater::Download&) override {
    return std::unexpected(std::string("not in this test"));
  }
  std::expected<void, std::string> restart() override {
    return std::unexpected(std::string("not in this test"));
  }
  void exit_now() override {}
};

// Every backend as a double; `made` lists what the host asked for, in order.
struct Desktop {
  // The backends capture this object and the doubles write into its lists, some of them from their
  // destructors. It must therefore outlive the `Host`: declare it first, so that it is destroyed
  // last.
  fs::path root;
  test::FakeLoop* loop = nullptr;        // owned by the host
  HostWindow* window = nullptr;          // owned by the host
  test::FakeChannel* channel = nullptr;  // while the host holds it
  std::vector<presence::Launch> handed_over;
  std::vector<std::string> made, launched;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  // Compared with the names used inside `backends()`. While it is empty no comparison matches and
  // every backend works.
  std::optional<std::string> refuse;  // the backend of this name fails
  bool second_launch = false;
  std::optional<std::string> f3_taken;
  presence::ShortcutContext shortcut_context;  // as the host gave it to the facility
  // Must be set before the loop runs: unlike `at_window` it is called without a check, and an
  // empty `std::function` throws.
  std::function<void()> during;                // what happens while the window is up
  std::function<void()> at_window;             // right after the window is made
  std::vector<std::string> window_calls_at_start;

  Desktop() {
    // The process id keeps test programs running side by side apart. Two `Desktop` objects in one
    // process would share the folder, and the first to go would delete it under the other, so they
    // must not overlap.
    root = fs::temp_directory_path() / ("zelvo-host-test-" + std::to_string(test::process_id()));
    fs::create_directories(root / "data");
  }
  ~Desktop() { fs::remove_all(root); }

  // Only some backends add to `made`: `prepare_folder`, `event_loop`, `activation_token` and
  // `install_switches` do not. Recording one of them would change the exact lists that the tests
  // compare.
  Backends backends() {
    Backends b;
    b.folders = [this](std::string_view) -> std::expected<Folders, std::string> {
      made.push_back("folders");
      if (refuse == "folders") return std::unexpected(std::string("no home folder"));
      return Folders{root / "data", root / "cache", root / "run"};
    };
    b.prepare_folder = [this](const fs::path& dir) -> std::expected<void, std::string> {
      if (refuse == "prepare_folder") return std::unexpected("cannot write in " + dir.string());
      fs::create_directories(dir);
      return {};
    };
    b.event_loop = [this] {
      auto l = std::make_unique<test::FakeLoop>();
      loop = l.get();
      // The loop is still made and handed over; the refusal only shows when it is started. The
      // other backends that can be refused return their error directly.
      if (refuse == "event_loop") l->refuse_start = "cannot open display :7";
      l->during = [this] {
        // Copied before the test's own steps run, so it holds only the calls that start-up made on
        // the window.
        if (window) window_calls_at_start = window->calls;
        during();
      };
      return l;
    };
    b.activation_token = [] { return std::string("token-1"); };
    b.instance_channel = [this](std::string_view,
                                const Folders&) -> host::Made<presence::InstanceChannel> {
      made.push_back("instance_channel");
      if (refuse == "instance_channel") return std::unexpected(std::string("lock refused"));
      auto c = std::make_unique<RecordingChannel>(&handed_over);
      // False stands for another instance already holding the claim; the host then hands its
      // launch over to that one.
      c->claim_answer = !second_launch;
      channel = c.get();
      return c;
    };
    b.launcher = [this] {
      made.push_back("launcher");
      return std::make_unique<FakeLauncher>(&launched);
    };
    b.credential_store = [this](std::string label) {
      made.push_back("credential_store " + label);
      return store;
    };
    b.main_window = [this](platform::WindowSpec ws,
                           platform::WebViewSpec vs) -> host::Made<platform::Window> {
      // Reads `loop`, so the event loop has to be made before the window. A window asked for too
      // early is recorded under a different name, and the comparison of `made` then fails.
      made.push_back(loop->started ? "main_window" : "main_window before the loop");
      if (refuse == "main_window") return std::unexpected(std::string("no web view"));
      auto w = std::make_unique<HostWindow>();
      w->spec = std::move(ws);
      w->view = std::move(vs);
      w->made = &made;
      // Set before `at_window` runs, because `send` reaches the page's callbacks through this
      // pointer. At that moment the host has not yet received the window.
      window = w.get();
      if (at_window) at_window();
      return w;
    };
    b.update_installer = [this](std::string_view, std::string_view bundle_type,
                                host::UpdateHooks hooks) {
      made.push_back("update_installer " + std::string(bundle_type));
      auto i = std::make_shared<FakeInstaller>();
      i->hooks = std::move(hooks);
      return i;
    };
    // An empty optional means that no install switch was given, so start-up goes on to the window.
    b.install_switches = [](const std::vector<std::string>&) { return std::optional<int>(); };
    b.global_shortcuts = [this](presence::HotkeyHandler, presence::ShortcutContext c) {
      made.push_back("global_shortcuts");
      shortcut_context = std::move(c);
      auto s = std::make_unique<RecordingShortcuts>(&made);
      s->refuse = f3_taken;
      return s;
    };
    return b;
  }

  // A call from the page, as the web view makes it: the reply is bound to the main
  // thread and holds the page's pending answer.
  std::shared_ptr<PageCall> send(const std::string& cmd, Json args = Json::object()) {
    auto call = std::make_shared<PageCall>();
    // The reply's callback holds a shared pointer, so copies of the callback share one pending
    // answer. The release that counts is that of the last copy, on whichever thread drops it.
    auto pending = std::make_shared<PendingAnswer>(PendingAnswer{call});
    window->view.on_call(cmd, args, bridge::Reply::on_main(loop->poster(), [pending](Result r) {
                           pending->call->answer = std::move(r);
                         }));
    return call;
  }
  // For use on the loop's thread while the window is up. The reply arrives as a task posted to the
  // loop, so the loop has to be pumped here; waiting without pumping would never see the answer.
  Result call(const std::string& cmd, Json args = Json::object()) {
    auto c = send(cmd, std::move(args));
    loop->pump_until([&] { return c->answer.has_value(); });
    return *c->answer;
  }
};

// Changes a copy of the built-in manifest. The relay's scope is replaced, not extended, so only
// paths below /api/desktop/ on the given origin are granted, such as /api/desktop/me.
manifest::Manifest with_relay_origin(const std::string& origin) {
  manifest::Manifest m = manifest::builtin();
  for (auto& g : m.permissions.grants)
    if (g.facility == "relay") g.scope = {origin + "/api/desktop/*"};
  return m;
}

// Equal minimum and maximum pin the window at 960x620. The order counts too: the size is settled
// before the window is shown, and focus comes last.
const std::vector<std::string> kSettled{"min 960x620", "max 960x620", "size 960x620", "show",
                                        "focus"};

TEST(Host, RunsTheWholeWiringAndEndsWith0WhenTheWindowCloses) {
  test::LoopbackServer server;
  server.http.Get("/api/desktop/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":1})", "application/json");
  });
  server.start();
  const auto m = with_relay_origin(server.origin());

  Desktop d;
  d.during = [&] {
    EXPECT_EQ(d.call("token_get"), Result(nullptr));
    EXPECT_EQ(d.call("token_set", {{"token", "zlv_abc"}}), Result(nullptr));
    EXPECT_EQ(d.call("token_get"), Result("zlv_abc"));
    // Looks into the store directly, to show that the token went to the credential store under the
    // app's id and was not merely remembered by the host.
    EXPECT_EQ(d.store->items.count("gg.zelvo.desktop.dev/session"), 1u);
    EXPECT_FALSE(d.call("Token_get")) << "host command names match exactly";
    EXPECT_EQ(d.call("f3_everywhere"), Result(true));
    EXPECT_EQ(d.call("app:version"), Result(m.identity.version));
    auto restart = d.call("restart:restart");
    ASSERT_FALSE(restart);
    EXPECT_NE(restart.error().find("not in this test"), std::string::npos) << restart.error();
    EXPECT_EQ(d.call("opener:open_url", {{"url", m.service_origin + "/"}}), Result(nullptr));
    auto me = d.call("relay:fetch", {{"request", {{"url", server.origin() + "/api/desktop/me"}}}});
    ASSERT_TRUE(me) << me.error();
    EXPECT_EQ((*me)["status"], 200);
    EXPECT_EQ((*me)["body"], R"({"id":1})");
    // The page's address hand-off goes through the opener's scope.
    d.window->view.on_external("https://elsewhere.example/");
    d.window->view.on_external(m.service_origin + "/jeux");

    // The toggle depends on focus: a window that has it is hidden. Without this line the next
    // check would not be about hiding.
    d.window->focused = true;
    EXPECT_EQ(d.call("window_toggle"), Result(nullptr));
    EXPECT_EQ(d.window->calls.back(), "hide");
    // A second launch brings the window back, with its activation token.
    d.channel->handler({{"zelvo"}, "/", "launch-2"});
    EXPECT_EQ(d.window->calls.back(), "focus with launch-2");
    // Ends the run through the window's `on_closed`, so it has to be the last step.
    EXPECT_EQ(d.call("window:close"), Result(nullptr));
  };
  std::ostringstream err;
  {
    // The inner scope destroys the host before the checks below; "shortcuts released" and "window
    // destroyed" are only recorded by that destruction.
    Host host(m, d.backends(), {"zelvo", "--automation"}, BuildOptions{}, err);
    EXPECT_EQ(start(host, err), 0);
    EXPECT_TRUE(d.handed_over.empty());
  }
  // The whole output is compared, so any other message during a good run fails here too. The
  // refused address is also missing from `launched` below.
  EXPECT_EQ(err.str(), "zelvo: Not allowed to open url https://elsewhere.example/\n");
  // Built in order, the page's window first; at the end the hotkeys go before the window.
  EXPECT_EQ(d.made, (std::vector<std::string>{"folders", "instance_channel", "main_window",
                                              "launcher", "credential_store Zelvo session token",
                                              "update_installer local", "global_shortcuts",
                                              "shortcuts released", "window destroyed"}));
  EXPECT_EQ(d.window_calls_at_start, kSettled) << "set up and shown once, at its fixed size";
  EXPECT_EQ(d.launched,
            (std::vector<std::string>{m.service_origin + "/", m.service_origin + "/jeux"}));
}

// The page loads while the facilities are still being registered: what it asks before
// set-up is over waits, and is answered by the finished host, in order.
TEST(Host, CallsMadeWhileTheHostIsStillStartingAreAnsweredOnceItIsReady) {
  Desktop d;
  // Put there before the start, so that an early `token_get` has a real value to return. A null
  // answer would not show that the vault had been asked.
  d.store->items["gg.zelvo.desktop.dev/session"] = "zlv_kept";
  const auto& m = manifest::builtin();
  std::vector<std::shared_ptr<PageCall>> early;
  std::vector<std::string> launched_at_window;
  d.at_window = [&] {
    early.push_back(d.send("token_get"));
    early.push_back(d.send("app:version"));
    early.push_back(d.send("f3_everywhere"));
    d.window->view.on_external(m.service_origin + "/jeux");
    // A copy taken at this moment. `launched` itself goes on to receive the address once the
    // opener exists.
    launched_at_window = d.launched;
  };
  std::vector<std::optional<Result>> answers_at_start;
  d.during = [&] {
    // Read without pumping the loop first: the three answers must already be in when `during`
    // begins. Calling `d.call` here would hide a late one.
    for (auto& c : early) answers_at_start.push_back(c->answer);
    d.window->close();
  };
  std::ostringstream err;
  Host host(m, d.backends(), {"zelvo"}, BuildOptions{}, err);
  EXPECT_EQ(start(host, err), 0) << err.str();
  EXPECT_TRUE(launched_at_window.empty()) << "no address handed on before the opener exists";
  EXPECT_EQ(d.launched, std::vector<std::string>{m.service_origin + "/jeux"});
  ASSERT_EQ(answers_at_start.size(), 3u);
  EXPECT_EQ(answers_at_start[0], Result("zlv_kept")) << "answered by the vault, not refused";
  EXPECT_EQ(answers_at_start[1], Result(m.identity.version));
  EXPECT_EQ(answers_at_start[2], Result(true)) << "after the shortcut's registration";
}

TEST(Host, BuildsTheWindowFromTheManifest) {
  Desktop d;
  platform::WindowSpec ws;
  platform::WebViewSpec vs;
  d.during = [&] {
    // Copied while the window is up, because the host owns it and `d.window` says nothing about
    // how long it lives.
    ws = d.window->spec;
    vs = d.window->view;
    d.window->close();
  };
  Host host(manifest::builtin(), d.backends(), {"zelvo"}, BuildOptions{});
  std::ostringstream err;
  ASSERT_EQ(start(host, err), 0) << err.str();
  const auto& w = manifest::builtin().window;
  EXPECT_EQ(ws.title, "Zelvo");
  EXPECT_EQ(ws.size, (platform::Size{w.width, w.height}));
  // The check above follows the manifest wherever it goes; this one holds the numbers themselves,
  // so changing the size in the manifest fails here.
  EXPECT_EQ(ws.size, (platform::Size{960, 620}));
  EXPECT_FALSE(ws.resizable);
  EXPECT_FALSE(ws.decorations);
  EXPECT_EQ(ws.background_rgb, 0x08080Bu);
  EXPECT_EQ(vs.start_url, "zelvo://localhost/index.html");
  EXPECT_EQ(vs.data_dir, (d.root / "data" / "webview").string());
  EXPECT_FALSE(vs.automation) << "--automation only where the build allows it";
  ASSERT_EQ(vs.scripts.size(), 3u);
  EXPECT_EQ(vs.bridge_key.size(), 64u);
  // The key must have taken the place of the marker in the first script: the key is found there
  // and the marker is not.
  EXPECT_NE(vs.scripts[0].find(vs.bridge_key), std::string::npos);
  EXPECT_EQ(vs.scripts[0].find("@ZELVO_BRIDGE_KEY@"), std::string::npos);
  EXPECT_EQ(vs.main, d.loop);
}

TEST(Host, FailuresAndASecondLaunchEndTheRunBeforeTheWindow) {
  struct Case {
    const char* refuse;
    bool second_launch;
    int status;
    const char* err;
  } cases[] = {
      {"folders", false, 101, "error while running Zelvo: no home folder\n"},
      {"instance_channel", false, 101,
       "error while running Zelvo: single-instance guard: lock refused\n"},
      {"event_loop", false, 101, "error while running Zelvo: cannot open display :7\n"},
      {"main_window", false, 101, "Failed to setup app: no web view\n"},
      {"", true, 0, ""},
  };
  for (const auto& c : cases) {
    Desktop d;
    // The last case has an empty name, which leaves `refuse` unset: every backend works, and only
    // the second launch ends the run.
    if (*c.refuse) d.refuse = c.refuse;
    d.second_launch = c.second_launch;
    d.during = [] { ADD_FAILURE() << "the loop must not run"; };
    std::ostringstream err;
    {
      Host host(manifest::builtin(), d.backends(), {"zelvo", "--toggle"}, BuildOptions{}, err);
      EXPECT_EQ(start(host, err), c.status) << c.refuse;
    }
    EXPECT_EQ(err.str(), c.err);
    // Holds for the refused window as well, since that backend returns its error before it makes
    // one.
    EXPECT_EQ(d.window, nullptr);
    EXPECT_EQ(d.handed_over.size(), c.second_launch ? 1u : 0u);
    if (c.second_launch) {
      EXPECT_EQ(d.handed_over[0].args, (std::vector<std::string>{"zelvo", "--toggle"}));
      EXPECT_EQ(d.handed_over[0].activation_token, "token-1");
      // A second launch stops right after the claim: no window, launcher, credential store or
      // shortcuts are asked for.
      EXPECT_EQ(d.made, (std::vector<std::string>{"folders", "instance_channel"}));
    }
  }
}

// A desktop portal answers after start-up, and again when the user changes the key.
TEST(Host, TheDesktopsLaterAnswersAreSaidAndAPresssTokenReachesTheWindow) {
  Desktop d;
  std::string token;
  d.during = [&] {
    // Called twice on purpose, first with a key and then with an error. Each answer must give its
    // own line in the output, in this order.
    d.shortcut_context.bound(presence::f3_shortcut, std::string("Ctrl+F3"));
    d.shortcut_context.bound(presence::f3_shortcut,
                             std::unexpected(std::string("the desktop closed the session")));
    d.shortcut_context.activation_token("token-2");
    token = d.window->token;
    d.window->close();
  };
  std::ostringstream err;
  Host host(manifest::builtin(), d.backends(), {"zelvo"}, BuildOptions{}, err);
  EXPECT_EQ(start(host, err), 0);
  EXPECT_EQ(d.shortcut_context.app_id, manifest::builtin().identity.app_id);
  EXPECT_EQ(token, "token-2");
  EXPECT_EQ(err.str(),
            "zelvo: system-wide shortcut bound by the desktop: Ctrl+F3\n"
            "zelvo: F3 is not available everywhere: the desktop closed the session\n");
}

TEST(Host, F3TakenElsewhereIsSaidOnceAndTheRunGoesOn) {
  Desktop d;
  d.f3_taken = "F3 is held by another program";
  std::optional<Result> everywhere;
  d.during = [&] {
    // Asking for the state must not report the failure again: the output below holds the message
    // once.
    everywhere = d.call("f3_everywhere");
    d.window->close();
  };
  std::ostringstream err;
  Host host(manifest::builtin(), d.backends(), {"zelvo"}, BuildOptions{}, err);
  EXPECT_EQ(start(host, err), 0);
  EXPECT_EQ(everywhere, Result(false));
  EXPECT_EQ(err.str(), "zelvo: F3 is not available everywhere: F3 is held by another program\n");
  EXPECT_EQ(d.window_calls_at_start, kSettled) << "shown all the same";
}

TEST(Host, AnUnwritableDataFolderIsSaidAndTheRunGoesOn) {
  Desktop d;
  // Refuses every folder, so both messages appear: one for the web view's folder, "data/webview",
  // and one for "data" itself.
  d.refuse = "prepare_folder";
  d.during = [&] { d.window->close(); };
  std::ostringstream err;
  Host host(manifest::builtin(), d.backends(), {"zelvo"}, BuildOptions{}, err);
  EXPECT_EQ(start(host, err), 0);
  const auto data = d.root / "data";
  EXPECT_EQ(err.str(), "zelvo: settings will not be kept: cannot write in " +
                           (data / "webview").string() +
                           "\nzelvo: cookies are kept for this run only: cannot write in " +
                           data.string() + "\n");
}

// Closing the window while a relay request is in flight: the relay's worker lets the
// request go, and the page's pending answer is released on the main thread, not on
// the worker (where the web view's reply must never be touched).
TEST(Host, ARequestInFlightWhenTheWindowClosesIsReleasedOnTheMainThread) {
  // Read by the handler on the server's side while the test sets it, hence atomic. It is declared
  // before the server, so it outlives the handler that refers to it.
  std::atomic<bool> release{false};
  test::LoopbackServer server;
  server.http.Get("/api/desktop/slow", [&](const httplib::Request&, httplib::Response& res) {
    // Waits at most 500 times 10 ms, about 5 seconds. The limit lets the handler end even when a
    // failed assertion leaves the test before `release` is set.
    for (int i = 0; i < 500 && !release; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content("late", "text/plain");
  });
  server.start();
  Desktop d;
  std::shared_ptr<PageCall> in_flight;
  std::thread::id main_thread;
  d.during = [&] {
    main_thread = std::this_thread::get_id();
    // Uses `send`, not `call`, which would pump the loop until the answer came and leave nothing
    // in flight.
    in_flight =
        d.send("relay:fetch", {{"request", {{"url", server.origin() + "/api/desktop/slow"}}}});
    // Give the worker time to send it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    d.window->close();
  };
  const auto m = with_relay_origin(server.origin());
  {
    Host host(m, d.backends(), {"zelvo"}, BuildOptions{});
    std::ostringstream err;
    EXPECT_EQ(start(host, err), 0);
    ASSERT_TRUE(in_flight);
    // These checks stand inside the host's scope: the request must be let go by the time `start`
    // returns, not only when the host is destroyed.
    EXPECT_FALSE(in_flight->answer) << "dropped, not answered";
    EXPECT_EQ(in_flight->released_on, main_thread);
  }
  // Ends the handler's wait now instead of after the rest of its 5 seconds.
  release = true;
}

// The window reports when it stops being shown; after the delay the page rests, and the
// next show wakes it. Only a test build takes the shorter delay from the environment.
TEST(Host, AWindowHiddenForItsDelayLetsThePageRestAndShowingWakesIt) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool test_build;
    const char* delay;  // ZELVO_REST_AFTER_MS, or none
    std::chrono::milliseconds rests_after;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"the minute", true, nullptr, 60s, ""},
      {"a test build's delay", true, "1500", 1500ms, ""},
      {"a release build ignores it", false, "1500", 60s, ""},
      {"a delay that is no number", true, "soon", 60s,
       "zelvo: the page's rest delay must be a whole number of milliseconds from 1 to 86400000, "
       "not \"soon\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a delay the variable is removed for the case, so a value in the environment of the
    // test run cannot change "the minute". It is set before the host is built.
    test::ScopedEnv delay("ZELVO_REST_AFTER_MS",
                          c.delay ? std::optional<std::string>(c.delay) : std::nullopt);
    Desktop d;
    std::vector<std::string> seen;
    d.during = [&] {
      // Leaves out the calls from start-up, such as "show" and "focus", so the lists below hold
      // only rests and wakes.
      auto rest_calls = [&] {
        std::vector<std::string> r;
        for (const auto& call : d.window->calls)
          if (call == "rest" || call == "wake") r.push_back(call);
        return r;
      };
      d.window->spec.on_shown(false);
      // Stops one millisecond short to test the boundary: with a delay of 1500 ms the page is
      // still awake at 1499 and rests at 1500. The loop's clock is moved by hand, so the
      // one-minute cases need no real waiting.
      d.loop->advance(c.rests_after - 1ms);
      EXPECT_EQ(rest_calls(), std::vector<std::string>{});
      d.loop->advance(1ms);
      EXPECT_EQ(rest_calls(), std::vector<std::string>{"rest"});
      d.window->spec.on_shown(true);
      EXPECT_EQ(rest_calls(), (std::vector<std::string>{"rest", "wake"}));
      d.window->close();
    };
    BuildOptions options;
    // This option is what makes a build a test build here. With it off, "1500" is ignored without
    // a message and the delay stays at 60 seconds.
    options.automation_allowed = c.test_build;
    std::ostringstream err;
    Host host(manifest::builtin(), d.backends(), {"zelvo"}, options, err);
    EXPECT_EQ(start(host, err), 0);
    // Only the value that is not a number is reported, and that run still falls back to the
    // minute.
    EXPECT_EQ(err.str(), c.said);
  }
}

}  // namespace
}  // namespace zelvo::host
