// The real zelvo.exe under Wine with the stand-in runtime behind our loader: the
// stand-in's driver, on a named pipe, plays the page. Start-up order, the asset
// table with its content policy, the host's commands (the vault against Wine's
// Credential Manager), refused commands and scopes, the window toggle, a second
// launch handing over, the page's process failing and coming back, close → exit 0;
// and without any runtime, the native message and exit 101.
#include <gtest/gtest.h>

#include <windows.h>

#include <nlohmann/json.hpp>

#include <string>

#include "WebView2.h"
#include "driver_pipe.hpp"
#include "windows/webview/com.hpp"
#include "windows/webview/loader.hpp"

namespace {

using nlohmann::json;
using zelvo::windows::com::narrow;
using zelvo::windows::com::widen;

std::wstring windows_path(const char* unix_path) {
  std::wstring p = widen(unix_path);
  for (auto& c : p)
    if (c == L'/') c = L'\\';
  return p.starts_with(L"\\") ? L"Z:" + p : p;
}

const std::wstring kHost = windows_path(ZELVO_HOST_EXE);
const std::wstring kRuntime = windows_path(ZELVO_STANDIN_FOLDER);

struct Process {
  PROCESS_INFORMATION pi{};
  ~Process() {
    if (pi.hProcess) {
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 9);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
  // The exit status, or -1 when it is still running after `ms`.
  long wait(DWORD ms) {
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<long>(code);
  }
};

bool launch(Process& p, const std::wstring& args = L"") {
  std::wstring cmd = L"\"" + kHost + L"\"" + (args.empty() ? L"" : L" " + args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  return CreateProcessW(kHost.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &p.pi);
}

class Pipe : public zelvo::test::DriverPipe {
 public:
  using DriverPipe::DriverPipe;
  // Waits until the web view exists and has loaded its first page.
  json ready() {
    for (int i = 0; i < 400; ++i) {
      json s = ask({{"op", "state"}});
      if (s.is_object() && s.contains("navigations") && !s["navigations"].empty() &&
          s.contains("source") && s["source"] != "")
        return s;
      Sleep(50);
    }
    return {};
  }
  json call(const std::string& cmd, json args = json::object()) {
    json r = ask({{"op", "call"}, {"cmd", cmd}, {"args", std::move(args)}});
    if (!r.is_object() || !r.contains("answer")) {
      ADD_FAILURE() << cmd << ": the driver answered " << r.dump();
      return json::object();
    }
    return r["answer"];
  }
};

HWND main_window() {
  for (int i = 0; i < 200; ++i) {
    if (HWND w = FindWindowW(nullptr, L"Zelvo")) return w;
    Sleep(50);
  }
  return nullptr;
}

bool visible_soon(HWND w, bool want) {
  for (int i = 0; i < 100; ++i) {
    if ((IsWindowVisible(w) != FALSE) == want) return true;
    Sleep(50);
  }
  return false;
}

TEST(HostWithStandInRuntime, RunsEndToEnd) {
  const std::wstring pipe = L"\\\\.\\pipe\\zelvo-standin-" + std::to_wstring(GetCurrentProcessId());
  SetEnvironmentVariableW(zelvo::windows::webview2::kFolderVariable, kRuntime.c_str());
  SetEnvironmentVariableW(L"ZELVO_STANDIN_PIPE", pipe.c_str());
  Process host;
  ASSERT_TRUE(launch(host));
  Pipe page(pipe);
  ASSERT_TRUE(page.ok()) << "the stand-in runtime never started";
  json state = page.ready();
  ASSERT_FALSE(state.is_null()) << "the web view never loaded its page";

  // Start-up: the three scripts, the bridge's Windows form first, then the page.
  ASSERT_EQ(state["scripts"].size(), 3u);
  const std::string bridge = state["scripts"][0];
  EXPECT_NE(bridge.find("window.chrome.webview"), std::string::npos);
  EXPECT_EQ(bridge.find("@ZELVO_BRIDGE_KEY@"), std::string::npos) << "the key is put in";
  EXPECT_EQ(state["navigations"], json::array({"https://zelvo.localhost/index.html"}));
  EXPECT_EQ(state["target_version"], "144.0.3719.77");
  EXPECT_NE(state["user_data_folder"].get<std::string>().find("EBWebView"), std::string::npos);
  EXPECT_FALSE(state["settings"]["status_bar"]);
  EXPECT_FALSE(state["settings"]["accelerator_keys"]);

  // The asset table, with the content policy on the index page only.
  json index = page.ask({{"op", "fetch"}, {"uri", "https://zelvo.localhost/index.html"}});
  EXPECT_EQ(index["status"], 200);
  const std::string headers = index["headers"];
  EXPECT_NE(headers.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Content-Security-Policy: default-src 'self'; connect-src 'self' ipc: "
                         "http://ipc.localhost"),
            std::string::npos)
      << headers;
  json fallback = page.ask({{"op", "fetch"}, {"uri", "https://zelvo.localhost/servers/none"}});
  EXPECT_EQ(fallback["body_base64"], index["body_base64"]) << "an unknown path is the index page";

  // The host's own commands, the vault in Wine's Credential Manager.
  EXPECT_EQ(page.call("token_clear")["ok"], nullptr);
  EXPECT_EQ(page.call("token_get")["ok"], nullptr);
  EXPECT_EQ(page.call("token_set", {{"token", "zlv_wine_token"}})["ok"], nullptr);
  EXPECT_EQ(page.call("token_get")["ok"], "zlv_wine_token");
  EXPECT_EQ(page.call("token_set", {{"token", "nope"}})["err"], "invalid token");
  EXPECT_EQ(page.call("token_clear")["ok"], nullptr);
  EXPECT_EQ(page.call("token_get")["ok"], nullptr);
  EXPECT_TRUE(page.call("f3_everywhere")["ok"].is_boolean());

  // Refusals: names, grants, scopes.
  EXPECT_EQ(page.call("Token_get")["err"], "command Token_get not found");
  EXPECT_EQ(page.call("shortcut:register")["err"], "shortcut:register not allowed");
  EXPECT_EQ(page.call("relay:fetch", {{"request", {{"url", "https://zelvo.gg/"}}}})["err"],
            "url not allowed on the configured scope: https://zelvo.gg/");
  EXPECT_EQ(page.call("opener:open_url", {{"url", "https://evil.example/"}})["err"],
            "Not allowed to open url https://evil.example/");
  EXPECT_TRUE(page.call("updater:check").is_object()) << "the updater answers, whatever it finds";
  // The relay reaches the development service from Wine, when the suite has one.
  wchar_t service[256];
  if (GetEnvironmentVariableW(L"ZELVO_DEVSERVICE_URL", service, 256) > 0) {
    const std::string url = narrow(service) + "/api/desktop/catalog";
    json r = page.call("relay:fetch", {{"request", {{"method", "GET"}, {"url", url}}}});
    EXPECT_EQ(r["ok"]["status"], 200) << r.dump();
  }

  // The window: toggled by the page, and by a second launch, which hands over.
  HWND w = main_window();
  ASSERT_TRUE(w);
  EXPECT_TRUE(visible_soon(w, true));

  // The page's process ends: the stand-in shows in its place, the page comes back.
  page.ask({{"op", "fail"}, {"kind", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED}});
  HWND stand_in = FindWindowExW(w, nullptr, L"ZelvoWebViewStandIn", nullptr);
  ASSERT_TRUE(stand_in);
  EXPECT_TRUE(IsWindowVisible(stand_in));
  for (int i = 0; i < 100 && IsWindowVisible(stand_in); ++i) Sleep(50);
  EXPECT_FALSE(IsWindowVisible(stand_in)) << "the page came back";
  EXPECT_EQ(page.ask({{"op", "state"}})["navigations"].size(), 2u);
  EXPECT_EQ(page.call("token_get")["ok"], nullptr) << "the bridge works in the reloaded page";
  EXPECT_EQ(page.call("window_toggle")["ok"], nullptr);
  EXPECT_TRUE(visible_soon(w, false));
  Sleep(300);  // past the toggle guard's 250 ms
  Process second;
  ASSERT_TRUE(launch(second, L"--toggle"));
  EXPECT_EQ(second.wait(20000), 0) << "a second launch hands over and ends";
  EXPECT_TRUE(visible_soon(w, true));

  // Closing ends the run with 0; the process may end before its answer reaches the
  // driver, so the answer is not awaited.
  page.ask({{"op", "call"}, {"cmd", "window:close"}, {"args", json::object()}});
  EXPECT_EQ(host.wait(20000), 0);
}

TEST(HostWithoutRuntime, SaysSoInTheUsersLanguageAndEnds101) {
  SetEnvironmentVariableW(zelvo::windows::webview2::kFolderVariable, nullptr);
  ASSERT_FALSE(zelvo::windows::webview2::find_runtime()) << "this prefix has a runtime";
  Process host;
  ASSERT_TRUE(launch(host));
  // The message box: its text names the runtime and Microsoft's page.
  HWND box = nullptr;
  for (int i = 0; i < 400 && !box; ++i) {
    box = FindWindowW(L"#32770", L"Zelvo");
    if (!box) Sleep(50);
  }
  ASSERT_TRUE(box) << "no message";
  wchar_t text[1024] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 1024);
  const std::string t = narrow(text);
  EXPECT_NE(t.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << t;
  EXPECT_NE(t.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos)
      << t;
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(host.wait(20000), 101);
}

}  // namespace
