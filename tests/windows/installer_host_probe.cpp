// Starts the copy of zelvo.exe that an installer put in place, with the stand-in WebView2
// runtime (tests/windows/webview) playing the page over its named pipe, and asks it for
// app:version; then closes the window. Prints "version <answer>" and "exit <status>".
// With "update": stores a session, asks the updater for a newer release and installs
// it; the program ends ("exit <status>"), its installer starts the new version, which
// is asked again ("after <version>", "session <token>").
// Usage: installer_host_probe <installed zelvo.exe> <stand-in runtime folder> [update]
#include <windows.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "webview/driver_pipe.hpp"

using nlohmann::json;

namespace {

using Pipe = zelvo::test::DriverPipe;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) return 2;
  const bool update = argc == 4 && std::wstring(argv[3]) == L"update";
  const std::wstring exe = argv[1];
  const std::wstring pipe =
      L"\\\\.\\pipe\\zelvo-installed-" + std::to_wstring(GetCurrentProcessId());
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", argv[2]);
  SetEnvironmentVariableW(L"ZELVO_STANDIN_PIPE", pipe.c_str());
  std::wstring cmd = L"\"" + exe + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    std::printf("cannot start the installed program (%lu)\n", GetLastError());
    return 1;
  }
  int result = 1;
  {
    Pipe page(pipe);
    json state;
    for (int i = 0; page.ok() && i < 400; ++i) {
      state = page.ask({{"op", "state"}});
      if (state.contains("navigations") && !state["navigations"].empty()) break;
      Sleep(50);
    }
    if (!page.ok()) {
      std::printf("the stand-in runtime never started\n");
    } else {
      json v = page.ask({{"op", "call"}, {"cmd", "app:version"}, {"args", json::object()}});
      std::printf("version %s\n", v.value("answer", json()).value("ok", json()).dump().c_str());
      if (!update) {
        page.ask({{"op", "call"}, {"cmd", "window:close"}, {"args", json::object()}});
      } else {
        page.ask({{"op", "call"}, {"cmd", "token_set"}, {"args", {{"token", "zlv_kept_session"}}}});
        json found = page.ask({{"op", "call"}, {"cmd", "updater:check"}, {"args", json::object()}});
        const json record = found.value("answer", json()).value("ok", json());
        std::printf("found %s\n", record.is_object() ? record.value("version", "?").c_str()
                                                     : found.dump().c_str());
        std::fflush(stdout);
        if (record.is_object()) {
          // No answer comes: the program ends while the installer starts.
          json done = page.ask(
              {{"op", "call"},
               {"cmd", "updater:download_and_install"},
               {"args", {{"rid", record["rid"]}, {"onEvent", {{"__zelvoChannel", "update"}}}}}});
          if (!done.is_null()) std::printf("answered %s\n", done.dump().c_str());
        }
      }
      result = 0;
    }
  }
  DWORD status = 99;
  if (WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &status);
  else
    TerminateProcess(pi.hProcess, 9);
  std::printf("exit %lu\n", status);
  std::fflush(stdout);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (update && result == 0) {
    // The installer waits for the old program, replaces it and starts the new one,
    // whose stand-in runtime opens the same pipe.
    Pipe again(pipe);
    if (!again.ok()) {
      std::printf("no new version started\n");
      return 1;
    }
    for (int i = 0; i < 400; ++i) {
      json st = again.ask({{"op", "state"}});
      if (st.contains("navigations") && !st["navigations"].empty()) break;
      Sleep(50);
    }
    json v = again.ask({{"op", "call"}, {"cmd", "app:version"}, {"args", json::object()}});
    std::printf("after %s\n", v.value("answer", json()).value("ok", json()).dump().c_str());
    json t = again.ask({{"op", "call"}, {"cmd", "token_get"}, {"args", json::object()}});
    std::printf("session %s\n", t.value("answer", json()).value("ok", json()).dump().c_str());
    again.ask({{"op", "call"}, {"cmd", "window:close"}, {"args", json::object()}});
  }
  return result;
}
