// A stand-in for the WebView2 runtime's client library, for tests under Wine, where
// no runtime exists: named EmbeddedBrowserWebView.dll and found by the host's real
// loader through WEBVIEW2_BROWSER_EXECUTABLE_FOLDER. Its environment is the COM
// fakes'; its web view is a test driver on the named pipe ZELVO_STANDIN_PIPE, which
// records the scripts added, fetches assets through the host's WebResourceRequested
// handler, posts web messages as the page's bridge script would, and collects the
// host's answers. One JSON request per line, one JSON answer per line.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "fakes/fakes.hpp"

namespace {

using nlohmann::json;
using zelvo::fakes::FakeRuntime;
using zelvo::windows::com::narrow;
using zelvo::windows::com::widen;

// kWake carries nothing and is posted. kRequest carries a pointer to a pair on the sender's stack,
// so it must be sent, not posted.
constexpr UINT kWake = WM_APP + 1;
constexpr UINT kRequest = WM_APP + 2;

// Filled by each environment request and read back by ZelvoStandInLastCall(); a type of -1 means
// none has been made.
struct Last {
  BOOL check = FALSE;
  int type = -1;
  std::wstring folder, target;
} last;

// Made on the first environment request and kept from then on. The pipe thread never touches it
// directly: it goes through window messages, which is why there is no lock.
std::unique_ptr<FakeRuntime> runtime;
HWND window = nullptr;  // message-only, on the thread that made the environment

std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Writing i + 2 < size avoids size - 2, which would wrap round for inputs shorter than two
  // bytes. The casts to unsigned char keep bytes from 0x80 up from spreading sign bits into their
  // neighbours.
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  // One byte left gives two characters and two pads: "M" is 0x4D, v is 0x4D0000, the indexes are
  // 19 and 16, and the output is "TQ==".
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    // Two bytes left give three characters and one pad: "Ma" becomes "TWE=".
    const unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

json strings(const std::vector<std::wstring>& v) {
  // Starting from an array makes an empty list come out as [] and not null.
  json a = json::array();
  for (const auto& s : v) a.push_back(narrow(s));
  return a;
}

// One request, on the runtime's thread (the host's main thread).
json handle(const json& req) {
  const std::string op = req.value("op", "");
  // The pipe opens before the host has made its controller, so early requests get this error; a
  // driver can poll "state" until it goes away. The check also guards the two references below.
  if (!runtime || runtime->controllers.empty()) return {{"error", "no web view yet"}};
  auto& v = runtime->view();
  auto& c = runtime->controller();
  auto uri = widen(req.value("uri", ""));
  if (op == "state") {
    auto& s = *v.settings;
    return {{"scripts", strings(v.scripts)},
            {"navigations", strings(v.navigations)},
            {"source", narrow(v.source)},
            {"filters", strings(v.filters)},
            {"posted", v.posted.size()},
            {"environments", runtime->environments.size()},
            {"controllers", runtime->controllers.size()},
            {"user_data_folder", narrow(runtime->user_data_folder)},
            {"target_version", narrow(runtime->target_version)},
            {"visible", c.visible != FALSE},
            {"bounds", {c.bounds.left, c.bounds.top, c.bounds.right, c.bounds.bottom}},
            {"background", {c.background.A, c.background.R, c.background.G, c.background.B}},
            {"settings",
             {{"dev_tools", s.dev_tools != FALSE},
              {"context_menus", s.context_menus != FALSE},
              {"status_bar", s.status_bar != FALSE},
              {"zoom", s.zoom != FALSE},
              {"accelerator_keys", s.accelerator_keys != FALSE},
              {"web_message", s.web_message != FALSE}}}};
  }
  if (op == "fetch") {
    // The body goes out as base64 because an asset's bytes need not be valid UTF-8, which JSON
    // text requires.
    auto r = v.fetch(uri);
    return {{"answered", r.answered},
            {"status", r.status},
            {"headers", r.headers},
            {"body_base64", base64(r.body)},
            {"size", r.body.size()}};
  }
  if (op == "post") {
    // Text that is absent or not a string stays nullopt, which is distinct from an empty string.
    std::optional<std::wstring> text;
    if (req.contains("text") && req["text"].is_string())
      text = widen(req["text"].get<std::string>());
    // Counted before posting, since the host may answer inside post(). With 4 messages already
    // there, an immediate answer has index 4 and "from" is 4.
    const std::size_t before = v.posted.size();
    // The source defaults to the current page, but a request can name another to test how the host
    // treats foreign origins.
    v.post(widen(req.value("source", narrow(v.source))), text);
    return {{"from", before}};
  }
  if (op == "posted") {
    json out = json::array();
    // A "from" at or past the end gives an empty list, which a polling caller reads as nothing new
    // yet.
    for (std::size_t i = req.value("from", std::size_t{0}); i < v.posted.size(); ++i)
      out.push_back(narrow(v.posted[i]));
    return {{"messages", out}};
  }
  if (op == "navigate") return {{"allowed", v.navigate(uri)}};
  if (op == "new_window") return {{"handled", v.new_window(uri)}};
  if (op == "fail") {
    v.fail(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(req.value("kind", 1)));
    return json::object();
  }
  if (op == "download") {
    auto d = v.download(uri);
    return {{"cancel", d.cancel != FALSE}, {"handled", d.handled != FALSE}};
  }
  if (op == "permission") {
    return {
        {"state", v.permission(static_cast<COREWEBVIEW2_PERMISSION_KIND>(req.value("kind", 1)))}};
  }
  if (op == "frame_post") {
    auto frame = v.add_frame(uri);
    frame->post(widen(req.value("text", "")));
    // Counted straight after the post, so answers the host gives later are not included.
    return {{"frame_answers", frame->posted.size()}};
  }
  return {{"error", "unknown op " + op}};
}

LRESULT CALLBACK on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kWake) {
    // kRequest pumps too, so a wake may arrive after its work has been done.
    if (runtime) runtime->pump();
    return 0;
  }
  if (msg == kRequest) {
    auto& [in, out] = *reinterpret_cast<std::pair<std::string, std::string>*>(lp);
    // With exceptions off, bad input parses to a discarded value. That is no object, so it gets
    // the "not json" answer, as does valid JSON such as 5.
    json req = json::parse(in, nullptr, false);
    json res = req.is_object() ? handle(req) : json{{"error", "not json"}};
    if (runtime) runtime->pump();
    // Invalid UTF-8 is replaced; the strict default would throw out of a window procedure.
    out = res.dump(-1, ' ', false, json::error_handler_t::replace);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

std::string ask(const std::string& line) {
  std::pair<std::string, std::string> job{line, ""};
  // SendMessageW blocks the pipe thread until the window's thread has handled the request, which
  // keeps job alive while on_message() writes its second half. The host must be running a message
  // loop for this to return.
  SendMessageW(window, kRequest, 0, reinterpret_cast<LPARAM>(&job));
  return job.second;
}

// "call": the bridge script's part, played: the key from the first start-up script,
// a number of our own, and the wait for the answer carrying it.
std::string call(const json& req, std::uint64_t id) {
  json state = json::parse(ask(R"({"op":"state"})"), nullptr, false);
  if (!state.contains("scripts") || state["scripts"].empty())
    return R"({"error":"no bridge script"})";
  std::smatch m;
  // The match keeps iterators into this string, so it has to be a named variable that outlives the
  // reads of m.
  const std::string bridge = state["scripts"][0].get<std::string>();
  static const std::regex key_re("const key = \"([0-9a-f]+)\"");
  if (!std::regex_search(bridge, m, key_re)) return R"({"error":"no key in the bridge script"})";
  // A request may bring its own key, so a test can also send a wrong one.
  json msg = {{"key", req.value("key", m[1].str())},
              {"id", id},
              {"cmd", req.value("cmd", "")},
              {"args", req.value("args", json::object())}};
  // The message is JSON inside a JSON string: handle() unpacks the outer layer and the host gets
  // the inner text.
  json post = {{"op", "post"}, {"text", msg.dump()}};
  if (req.contains("source")) post["source"] = req["source"];
  json posted = json::parse(ask(post.dump()), nullptr, false);
  std::size_t from = posted.value("from", std::size_t{0});
  const DWORD limit = req.value("timeout_ms", 15000);
  const ULONGLONG end = GetTickCount64() + limit;
  // Each round reads again from the same index and skips messages with other ids, so events or
  // late answers in between do no harm. The sleep is on the pipe thread, leaving the host's thread
  // free to produce the answer.
  while (GetTickCount64() < end) {
    json got = json::parse(ask(json{{"op", "posted"}, {"from", from}}.dump()), nullptr, false);
    for (const auto& text : got.value("messages", json::array())) {
      json answer = json::parse(text.get<std::string>(), nullptr, false);
      // A message without an id yields null here, which never equals the number.
      if (answer.is_object() && answer.value("id", json()) == id)
        return json{{"answer", answer}}.dump();
    }
    Sleep(20);
  }
  return R"({"error":"no answer"})";
}

void serve(std::wstring name) {
  // Kept across connections, so a late answer to an earlier driver cannot match a new call. The
  // first id used is 1000001.
  std::uint64_t next_id = 1'000'000;
  for (;;) {
    // One instance means one driver at a time; when it disconnects, the loop makes the pipe anew
    // for the next.
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   1 << 16, 1 << 16, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return;
    // ERROR_PIPE_CONNECTED means the driver connected between the creation and this call, which
    // counts as success.
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      CloseHandle(pipe);
      continue;
    }
    std::string buffer;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      buffer.append(chunk, got);
      // Reads do not follow line ends: a chunk may hold several requests or part of one. After
      // "{}\n{" the first line is answered and "{" waits for more bytes.
      for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        json req = json::parse(line, nullptr, false);
        // call() waits for the host, so it runs here on the pipe thread; on the window's thread it
        // would block the very answer it waits for.
        std::string out =
            req.is_object() && req.value("op", "") == "call" ? call(req, ++next_id) : ask(line);
        out += '\n';
        DWORD wrote = 0;
        WriteFile(pipe, out.data(), static_cast<DWORD>(out.size()), &wrote, nullptr);
      }
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
  }
}

void start_runtime() {
  // Later environment requests share the first runtime, window and pipe.
  if (runtime) return;
  runtime = std::make_unique<FakeRuntime>();
  WNDCLASSW wc{};
  wc.lpfnWndProc = on_message;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ZelvoStandInRuntime";
  RegisterClassW(&wc);
  // The window belongs to the calling thread, so that thread's message loop runs on_message(). It
  // must exist before serve() starts, because ask() sends to it.
  window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           wc.hInstance, nullptr);
  // Queued work runs from the message loop, after the host's current call has returned, and not
  // inside that call.
  runtime->defer = [](std::function<void()> f) {
    runtime->queue.push_back(std::move(f));
    PostMessageW(window, kWake, 0, 0);
  };
  wchar_t name[256];
  const DWORD n = GetEnvironmentVariableW(L"ZELVO_STANDIN_PIPE", name, 256);
  // The length is 0 when the variable is unset and at least 256 when it does not fit; either way
  // there is no pipe and the library works without a driver.
  if (n > 0 && n < 256) std::thread(serve, std::wstring(name)).detach();
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        BOOL check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  last.check = check_running_instance;
  last.type = runtime_type;
  last.folder = user_data_folder ? user_data_folder : L"";
  zelvo::windows::com::Ptr<ICoreWebView2EnvironmentOptions> opts;
  if (options)
    options->QueryInterface(IID_ICoreWebView2EnvironmentOptions,
                            reinterpret_cast<void**>(opts.put()));
  if (opts) {
    LPWSTR v = nullptr;
    // The getter hands over a string the caller must free; CoTaskMemFree accepts null, so a failed
    // call needs no branch of its own.
    if (SUCCEEDED(opts->get_TargetCompatibleBrowserVersion(&v)) && v) last.target = v;
    CoTaskMemFree(v);
  }
  start_runtime();
  return runtime->create_environment(user_data_folder, opts.get(), handler);
}

// What the last environment request asked for, for the loader's tests:
// "check=1;type=1;folder=...;target=...".
extern "C" __declspec(dllexport) int ZelvoStandInLastCall(wchar_t* out, int size) {
  const std::wstring s = L"check=" + std::to_wstring(last.check) + L";type=" +
                         std::to_wstring(last.type) + L";folder=" + last.folder + L";target=" +
                         last.target;
  // The full length without the terminator is returned in every case, so a caller can pass null to
  // learn the size, or compare to notice that lstrcpynW cut the text to size - 1 characters.
  if (!out || size <= 0) return static_cast<int>(s.size());
  lstrcpynW(out, s.c_str(), size);
  return static_cast<int>(s.size());
}

// The environment's answers are run by this thread's message loop; a test without
// one runs them itself.
extern "C" __declspec(dllexport) void ZelvoStandInPump() {
  // Does nothing before the first environment request. Call it on the thread that made the
  // environment, since the runtime has no lock.
  if (runtime) runtime->pump();
}
