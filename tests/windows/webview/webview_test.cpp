// The web view layer against in-process fakes of the runtime: start-up order,
// settings and bounds, the asset table with its content policy, the bridge's
// judgement of senders and frames, replies, the navigation lock, new windows,
// downloads, permissions and the recovery after process failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "fakes/fakes.hpp"
#include "support.hpp"
#include "windows/webview/com.hpp"
#include "windows/webview/webview.hpp"

namespace {

using namespace zelvo;
using fakes::FakeRuntime;
using testing_windows::QueueThread;
using windows::com::narrow;
using windows::com::widen;

// Handed to the layer as the content policy and compared whole with the header it sends back, so a
// single changed character fails the asset test.
constexpr char kPolicy[] = "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost";
constexpr char kKey[] = "k3y";
// The wide form of the start address that start() builds from app_origin. Tests use it as the
// expected navigation, as the sender of messages and as the document shown, so it must change
// together with that spec.
const std::wstring kStart = L"https://zelvo.localhost/index.html";

// One call as the layer handed it over. The reply is kept unanswered, so a test can answer later,
// out of order, from another thread or after the view is gone.
struct Call {
  std::string cmd;
  bridge::Json args;
  bridge::Reply reply;
};

// Runs a real WebView over the fake runtime and records its callbacks in plain vectors. Two queues
// move only when told to: runtime.pump() runs the runtime's own answers, main.drain() runs work
// the layer posts to the main thread. A test acts as the page through runtime.view() and then
// looks at what was recorded.
class WebViewTest : public ::testing::Test {
 protected:
  // A failed ASSERT in here leaves this function but not the calling test, which is why callers
  // wrap it in ASSERT_NO_FATAL_FAILURE before they touch runtime.view().
  void start(bool developer_tools = false) {
    parent = testing_windows::parent_window();
    ASSERT_TRUE(parent);
    platform::WebViewSpec spec;
    spec.app_origin = "https://zelvo.localhost";
    spec.start_url = spec.app_origin + "/index.html";
    spec.assets = assets.table();
    spec.content_policy = kPolicy;
    // The empty entry must be skipped: four scripts go in, and the start-up test expects three to
    // reach the page, in the same order.
    spec.scripts = {"/* bridge */", "/* drag */", "", "/* links */"};
    spec.bridge_key = kKey;
    spec.data_dir = "C:\\users\\test\\gg.zelvo.desktop\\EBWebView";
    spec.developer_tools = developer_tools;
    spec.main = &main;
    spec.on_call = [this](std::string_view cmd, const bridge::Json& args, bridge::Reply reply) {
      // cmd is a string_view and args a reference, so both are copied here to outlive the
      // callback.
      calls.push_back({std::string(cmd), args, std::move(reply)});
    };
    spec.on_external = [this](const std::string& url) { external.push_back(url); };
    windows::webview::Options o;
    // Takes the place of the real environment creation. The handler's answer waits in the fake's
    // queue, so nothing further happens until pump().
    o.make_environment = [this](PCWSTR data, ICoreWebView2EnvironmentOptions* opts,
                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) {
      return runtime.create_environment(data, opts, h);
    };
    o.say = [this](const std::string& line) { said.push_back(line); };
    o.on_fatal = [this](const std::string& why) { fatal.push_back(why); };
    o.on_close = [this] { ++closes; };
    auto made = windows::webview::WebView::create(parent, std::move(spec), std::move(o));
    ASSERT_TRUE(made) << made.error();
    view = std::move(*made);
    // Creation goes through several queued answers, and one may queue the next. pump() runs until
    // none is left, so after a successful start the first page has already been navigated to.
    runtime.pump();
  }
  // The view goes first, while the window and the queue it uses still exist. Draining afterwards
  // runs any work it had posted, which must cope with the view being gone. With nothing started,
  // each step does nothing, so a test may also call this itself.
  void TearDown() override {
    view.reset();
    main.drain();
    if (parent) DestroyWindow(parent);
  }

  // A message as the bridge script posts it.
  static std::wstring message(int id, const std::string& cmd, const std::string& key = kKey) {
    // message(2, "relay:fetch") gives {"key":"k3y","id":2,"cmd":"relay:fetch","args":{"n":2}}. The
    // number is repeated in args so a test can tell calls apart. The strings are pasted in
    // unescaped, so they must not hold quotes or backslashes.
    return widen(R"({"key":")" + key + R"(","id":)" + std::to_string(id) + R"(,"cmd":")" + cmd +
                 R"(","args":{"n":)" + std::to_string(id) + "}}");
  }
  // Reads the newest controller's view. After a browser process failure that is the new page,
  // without the answers sent to the old one.
  std::vector<bridge::Json> answers() {
    std::vector<bridge::Json> out;
    for (const auto& p : runtime.view().posted) out.push_back(bridge::Json::parse(narrow(p)));
    return out;
  }
  HWND stand_in() const { return FindWindowExW(parent, nullptr, L"ZelvoWebViewStandIn", nullptr); }
  bool stand_in_up() const {
    HWND s = stand_in();
    // Reads the window's own style bit. IsWindowVisible would also need the parent to be visible
    // and so would mix up two different states.
    return s && (GetWindowLongW(s, GWL_STYLE) & WS_VISIBLE);
  }

  // The file names cover the lookup steps: an exact path, a path that needs ".html" added, and a
  // folder that needs "/index.html" added.
  testing_windows::Assets assets{{{"/index.html", "<!doctype html><title>Zelvo</title>"},
                                  {"/assets/app.js", "console.log(1)"},
                                  {"/about.html", "about"},
                                  {"/docs/index.html", "docs"}}};
  FakeRuntime runtime;
  QueueThread main;
  HWND parent = nullptr;
  std::unique_ptr<windows::webview::WebView> view;
  std::vector<Call> calls;
  std::vector<std::string> external, said, fatal;
  int closes = 0;
};

TEST_F(WebViewTest, StartsWithTheScriptsInOrderBeforeTheFirstPage) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(runtime.user_data_folder, L"C:\\users\\test\\gg.zelvo.desktop\\EBWebView");
  EXPECT_EQ(runtime.target_version, L"144.0.3719.77");
  auto& v = runtime.view();
  // The order matters because a script added after the first navigation would miss that document;
  // the flag checked next records exactly that.
  EXPECT_EQ(v.scripts, (std::vector<std::wstring>{L"/* bridge */", L"/* drag */", L"/* links */"}));
  EXPECT_FALSE(v.navigated_before_scripts);
  EXPECT_EQ(v.navigations, std::vector<std::wstring>{kStart});
  EXPECT_EQ(v.source, kStart);
  EXPECT_EQ(v.filters, std::vector<std::wstring>{L"https://zelvo.localhost/*"});
  RECT client{};
  GetClientRect(parent, &client);
  auto& c = runtime.controller();
  EXPECT_TRUE(EqualRect(&c.bounds, &client));
  // The fake starts out white, so these values show that the layer set the colour itself.
  EXPECT_EQ(c.background.R, 0x08);
  EXPECT_EQ(c.background.G, 0x08);
  EXPECT_EQ(c.background.B, 0x0B);
  EXPECT_EQ(c.background.A, 255);
  EXPECT_FALSE(c.visible) << "the window is still hidden";
  ShowWindow(parent, SW_SHOW);
  // No message loop runs between ShowWindow and this check, so the layer has to follow the window
  // while ShowWindow is still running.
  EXPECT_TRUE(c.visible);
  MoveWindow(parent, 10, 10, 800, 500, TRUE);
  GetClientRect(parent, &client);
  EXPECT_TRUE(EqualRect(&c.bounds, &client)) << "the view follows its window's size";
  ShowWindow(parent, SW_HIDE);
  EXPECT_FALSE(c.visible);
}

TEST_F(WebViewTest, SettingsFollowTheBuild) {
  for (bool dev : {false, true}) {
    // Clears away the previous pass's view and window. On the first pass there is nothing to
    // clear.
    TearDown();
    runtime.controllers.clear();
    ASSERT_NO_FATAL_FAILURE(start(dev));
    auto& s = *runtime.view().settings;
    EXPECT_EQ(s.dev_tools, dev) << dev;
    EXPECT_EQ(s.context_menus, dev) << dev;
    // The fake's settings all start as TRUE, so each FALSE expected here must have been written by
    // the layer.
    EXPECT_FALSE(s.status_bar);
    EXPECT_FALSE(s.zoom);
    EXPECT_FALSE(s.pinch_zoom);
    EXPECT_FALSE(s.accelerator_keys);
    EXPECT_FALSE(s.host_objects);
    EXPECT_TRUE(s.web_message);
    EXPECT_TRUE(s.script);
  }
}

TEST_F(WebViewTest, ServesTheAssetTableWithItsLookupOrderAndPolicy) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto& v = runtime.view();
  // policy follows the file served and not the path asked for: "/servers?tab=offers#x" matches no
  // file, falls back to the index page and so carries the policy, while "/about" finds about.html
  // and carries none.
  struct Case {
    std::wstring uri;
    std::string body, type;
    bool policy;
  } cases[] = {
      {L"https://zelvo.localhost/index.html", "<!doctype html><title>Zelvo</title>",
       "text/html; charset=utf-8", true},
      {L"https://zelvo.localhost/assets/app.js", "console.log(1)", "text/javascript; charset=utf-8",
       false},
      {L"https://zelvo.localhost/about", "about", "text/html; charset=utf-8", false},
      {L"https://zelvo.localhost/docs", "docs", "text/html; charset=utf-8", false},
      {L"https://zelvo.localhost/servers?tab=offers#x", "<!doctype html><title>Zelvo</title>",
       "text/html; charset=utf-8", true},
      {L"https://zelvo.localhost/", "<!doctype html><title>Zelvo</title>",
       "text/html; charset=utf-8", true},
      {L"https://ZELVO.localhost/assets/app.js", "console.log(1)", "text/javascript; charset=utf-8",
       false},
  };
  for (const auto& c : cases) {
    auto r = v.fetch(c.uri);
    ASSERT_TRUE(r.answered) << narrow(c.uri);
    EXPECT_EQ(r.status, 200) << narrow(c.uri);
    EXPECT_EQ(r.body, c.body) << narrow(c.uri);
    EXPECT_EQ(r.header("Content-Type"), c.type) << narrow(c.uri);
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    // header() gives an empty string for an absent header, so the pages without a policy are
    // checked by the same comparison.
    EXPECT_EQ(r.header("Content-Security-Policy"), c.policy ? kPolicy : "") << narrow(c.uri);
  }
  // Whatever the filter's text match lets through, only our origin is answered.
  for (const wchar_t* other :
       {L"https://zelvo.localhost.evil.example/index.html", L"http://zelvo.localhost/index.html",
        L"https://zelvo.localhost:8443/index.html", L"https://cdn.discordapp.com/a.png"})
    EXPECT_FALSE(v.fetch(other).answered) << narrow(other);
}

TEST_F(WebViewTest, BridgeAnswersTheTopDocumentByNumber) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto& v = runtime.view();
  v.post(kStart, message(1, "token_get"));
  v.post(kStart, message(2, "relay:fetch"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].cmd, "token_get");
  EXPECT_EQ(calls[1].args, (bridge::Json{{"n", 2}}));
  // Answers go out in the order they come, each with its call's number.
  calls[1].reply(bridge::Result(std::unexpected(std::string("url not allowed"))));
  calls[0].reply(bridge::Result("zlv_token"));
  main.drain();
  EXPECT_EQ(answers(), (std::vector<bridge::Json>{{{"id", 2}, {"err", "url not allowed"}},
                                                  {{"id", 1}, {"ok", "zlv_token"}}}));
}

TEST_F(WebViewTest, BridgeAnswersFromAWorkerOnTheMainThread) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto& v = runtime.view();
  v.post(kStart, message(5, "relay:fetch"));
  ASSERT_EQ(calls.size(), 1u);
  // The thread takes its own copy of the reply. Joining before the next check means the answer has
  // certainly been given, so an empty posted list shows that it is waiting in the main thread's
  // queue.
  std::thread worker([r = calls[0].reply] { r(bridge::Result(nullptr)); });
  worker.join();
  EXPECT_TRUE(v.posted.empty()) << "nothing reaches the page off the main thread";
  main.drain();
  EXPECT_EQ(answers(), (std::vector<bridge::Json>{{{"id", 5}, {"ok", nullptr}}}));
}

TEST_F(WebViewTest, BridgeRefusesOtherSendersAndFrames) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto& v = runtime.view();
  // The first four cases carry a readable number and get a refusal. The last three have no string,
  // no JSON or no id, so there is no number to answer to and the layer stays silent.
  struct Case {
    std::wstring source;
    std::optional<std::wstring> text;
    bool answered;  // a refusal goes back when the call's number can be read
  } cases[] = {
      {kStart, message(1, "token_get", "wrong"), true},
      {L"https://zelvo.gg/", message(2, "token_get"), true},
      {L"http://zelvo.localhost/index.html", message(3, "token_get"), true},
      {L"about:blank", message(4, "token_get"), true},
      {kStart, std::nullopt, false},
      {kStart, L"not json", false},
      {kStart, LR"({"key":"k3y","cmd":"token_get"})", false},
  };
  for (const auto& c : cases) v.post(c.source, c.text);
  // Neither this check nor the one on the answers drains the main queue first: refusals are posted
  // back while the message is being handled, unlike the replies to accepted calls.
  EXPECT_TRUE(calls.empty());
  std::vector<bridge::Json> expected;
  for (int id = 1; id <= 4; ++id)
    expected.push_back({{"id", id}, {"err", "bridge refused: not the application's document"}});
  EXPECT_EQ(answers(), expected);

  // A frame, even of our own origin and with the key, never reaches the bridge.
  auto frame = v.add_frame(kStart);
  // post() returns false when nobody listens. Without this check, the silence expected below would
  // also pass if the layer had never attached to the frame.
  EXPECT_TRUE(frame->post(message(9, "token_get"))) << "the layer listens to frames to refuse them";
  main.drain();
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(frame->posted.empty());
  EXPECT_EQ(answers().size(), expected.size());
}

TEST_F(WebViewTest, BridgeRefusesWhileTheViewShowsAnotherDocument) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto& v = runtime.view();
  // The sender and the key of the message are both right, so the refusal can come only from the
  // document the view itself reports.
  v.source = L"https://evil.example/";  // as if the lock had been got round
  v.post(kStart, message(1, "token_get"));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(answers(),
            (std::vector<bridge::Json>{
                {{"id", 1}, {"err", "bridge refused: not the application's document"}}}));
}

TEST_F(WebViewTest, AnswersDueToALeftDocumentAreDropped) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto& v = runtime.view();
  v.post(kStart, message(1, "updater:check"));
  ASSERT_EQ(calls.size(), 1u);
  // Were the old answer still sent, its number 1 could be taken for the answer to the new
  // document's own first call.
  ASSERT_TRUE(v.navigate(kStart + L"?tab=offers"));  // a new document, numbering from 1 again
  calls[0].reply(bridge::Result(true));
  main.drain();
  EXPECT_TRUE(v.posted.empty());
  // And after the view is gone, a late answer is dropped without harm.
  v.post(kStart, message(1, "updater:check"));
  ASSERT_EQ(calls.size(), 2u);
  // v stays valid after this, because the fake runtime keeps its own reference to the controller
  // and, through it, to the web view.
  view.reset();
  calls[1].reply(bridge::Result(true));
  main.drain();
  EXPECT_TRUE(v.posted.empty());
}

TEST_F(WebViewTest, NavigationStaysInTheApplication) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto& v = runtime.view();
  EXPECT_TRUE(v.navigate(L"https://zelvo.localhost/index.html?tab=account"));
  EXPECT_FALSE(v.navigate(L"https://zelvo.gg/dashboard"));
  EXPECT_FALSE(v.navigate(L"about:blank"));
  EXPECT_FALSE(v.navigate(L"https://zelvo.localhost.evil.example/"));
  // Three navigations were cancelled but two addresses are listed: about:blank is stopped without
  // being handed to the outside.
  EXPECT_EQ(external, (std::vector<std::string>{"https://zelvo.gg/dashboard",
                                                "https://zelvo.localhost.evil.example/"}));
  EXPECT_EQ(v.source, L"https://zelvo.localhost/index.html?tab=account");
  // Frames of another origin are stopped, and open nothing.
  EXPECT_TRUE(v.navigate_frame(L"https://zelvo.localhost/assets/x.html"));
  EXPECT_FALSE(v.navigate_frame(L"https://zelvo.gg/embed"));
  EXPECT_EQ(external.size(), 2u);
  // New windows go to the opener's scope check; the runtime opens none itself.
  external.clear();
  EXPECT_TRUE(v.new_window(L"https://zelvo.gg/login?next=%2Fdashboard"));
  // The layer passes this address on like the one before it. Which addresses may really be opened
  // is decided by whoever receives on_external.
  EXPECT_TRUE(v.new_window(L"https://evil.example/"));
  EXPECT_EQ(external, (std::vector<std::string>{"https://zelvo.gg/login?next=%2Fdashboard",
                                                "https://evil.example/"}));
}

TEST_F(WebViewTest, DownloadsAndPermissionsAreRefused) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto& v = runtime.view();
  auto d = v.download(L"https://zelvo.localhost/assets/app.js");
  // Both answers start as FALSE in the fake, so the layer must have set them, and it does so even
  // for a file of the application's own origin.
  EXPECT_TRUE(d.cancel);
  EXPECT_TRUE(d.handled);
  for (auto kind :
       {COREWEBVIEW2_PERMISSION_KIND_CAMERA, COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION,
        COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS})
    EXPECT_EQ(v.permission(kind), COREWEBVIEW2_PERMISSION_STATE_DENY) << kind;
}

TEST_F(WebViewTest, APageThatDiesComesBackWithBackOff) {
  ASSERT_NO_FATAL_FAILURE(start());
  ShowWindow(parent, SW_SHOW);
  auto& c = runtime.controller();
  auto& v = runtime.view();
  v.fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "the web process ended; reloading in 0.5 s");
  EXPECT_TRUE(stand_in_up());
  EXPECT_FALSE(c.visible) << "the stand-in shows in the page's place";
  // The reload comes by itself after the delay; the page shows again once loaded.
  testing_windows::run_messages(900, [&] { runtime.pump(); });
  EXPECT_EQ(v.navigations, (std::vector<std::wstring>{kStart, kStart}));
  EXPECT_FALSE(stand_in_up());
  EXPECT_TRUE(c.visible);
  // Failing again soon waits longer; "Try again" does not wait.
  v.fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  // The second failure comes well under a second after the recovery, so the delay grows from 0.5 s
  // to 2 s and does not start over.
  EXPECT_EQ(said.back(), "the web process ended; reloading in 2 s");
  HWND retry = FindWindowExW(stand_in(), nullptr, L"BUTTON", nullptr);
  ASSERT_TRUE(retry);
  // SendMessageW returns once the click is handled. A single pump() then completes the third
  // navigation with no time spent waiting, so the 2 s timer cannot be what caused it.
  SendMessageW(retry, BM_CLICK, 0, 0);
  runtime.pump();
  EXPECT_EQ(v.navigations.size(), 3u);
  EXPECT_FALSE(stand_in_up());
  // Helper processes come back by themselves: nothing to do.
  v.fail(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
  EXPECT_FALSE(stand_in_up());
  // Still two lines, one for each failure of the page's process: the GPU failure is not reported
  // at all.
  EXPECT_EQ(said.size(), 2u);
}

TEST_F(WebViewTest, ABrowserThatEndsIsMadeAgainWhileTheWindowKeepsWorking) {
  ASSERT_NO_FATAL_FAILURE(start());
  ShowWindow(parent, SW_SHOW);
  runtime.view().fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  EXPECT_EQ(said.back(), "the browser process ended; reloading in 0.5 s");
  EXPECT_TRUE(stand_in_up());
  // Hide and show keep working with the stand-in up; its close button closes.
  ShowWindow(parent, SW_HIDE);
  ShowWindow(parent, SW_SHOW);
  EXPECT_TRUE(stand_in_up());
  HWND close = FindWindowExW(stand_in(), FindWindowExW(stand_in(), nullptr, L"BUTTON", nullptr),
                             L"BUTTON", nullptr);
  ASSERT_TRUE(close);
  SendMessageW(close, BM_CLICK, 0, 0);
  // on_close only counts here, so the window stays and the recovery below still runs after the
  // click.
  EXPECT_EQ(closes, 1);
  testing_windows::run_messages(900, [&] { runtime.pump(); });
  ASSERT_EQ(runtime.environments.size(), 2u) << "a new environment";
  ASSERT_EQ(runtime.controllers.size(), 2u);
  // Fetched again because the recovery made a second controller with its own web view. Its lists
  // start empty, hence one navigation here where a reload in the same view would show two.
  auto& v = runtime.view();
  EXPECT_EQ(v.scripts.size(), 3u) << "the new page gets the start-up scripts again";
  EXPECT_EQ(v.navigations, std::vector<std::wstring>{kStart});
  EXPECT_FALSE(stand_in_up());
  // The bridge works in the new page.
  v.post(kStart, message(1, "token_get"));
  ASSERT_EQ(calls.size(), 1u);
  calls[0].reply(bridge::Result(nullptr));
  main.drain();
  EXPECT_EQ(answers(), (std::vector<bridge::Json>{{{"id", 1}, {"ok", nullptr}}}));
}

TEST_F(WebViewTest, AnEnvironmentThatCannotBeMadeIsFatal) {
  runtime.environment_result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(fatal.size(), 1u);
  // HRESULT_FROM_WIN32 turns error 2 into 0x80070002: the failure bit, facility 7 and the code 2.
  // Creation itself still succeeds in start(); the failure arrives through on_fatal.
  EXPECT_EQ(fatal[0], "the environment could not be created (0x80070002)");
}

TEST_F(WebViewTest, AHiddenPageRestsAtTheLowMemoryTargetSuspendedAndWakesOnce) {
  start();
  auto& v = runtime.view();
  view->rest();
  view->rest();
  // The second rest() adds nothing, since the view is already at rest. The memory target is
  // lowered before the suspension, and on waking it is restored before the resume.
  EXPECT_EQ(v.rest, (std::vector<std::string>{"memory low", "suspend"}));
  view->wake();
  view->wake();
  EXPECT_EQ(v.rest, (std::vector<std::string>{"memory low", "suspend", "memory normal", "resume"}));
  // A suspension that succeeds must leave no line about it in the log.
  for (const auto& line : said) EXPECT_EQ(line.find("suspend"), std::string::npos) << line;
}

TEST_F(WebViewTest, ARuntimeWithoutAMemoryTargetStillSuspendsAndSaysSoOnce) {
  // Set before start(), so the web view refuses the ICoreWebView2_19 interface from the beginning.
  runtime.memory_target = false;
  start();
  view->rest();
  view->wake();
  view->rest();
  EXPECT_EQ(runtime.view().rest, (std::vector<std::string>{"suspend", "resume", "suspend"}));
  // rest() ran twice, yet the notice appears once, so a window hidden many times does not fill the
  // log.
  EXPECT_EQ(std::count(said.begin(), said.end(),
                       "the runtime has no memory target: the hidden page keeps its memory"),
            1);
}

TEST(NoRuntimeMessage, NamesTheRuntimeAndMicrosoftsPageInBothLanguages) {
  for (bool fr : {true, false}) {
    const std::string text = narrow(windows::webview::no_runtime_text(fr));
    EXPECT_NE(text.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << text;
    EXPECT_NE(text.find("https://developer.microsoft.com/microsoft-edge/webview2/"),
              std::string::npos)
        << text;
    // Works both ways: the French text must contain this phrase and the English one must not, so
    // returning the same text for both would fail.
    EXPECT_EQ(text.find("Installe-le") != std::string::npos, fr) << text;
  }
}

}  // namespace
