#include "windows/webview/webview.hpp"

#include <commctrl.h>
#include <shlwapi.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>

#include "windows/webview/loader.hpp"
#include "windows/webview/options.hpp"
#include "windows/webview/webview_impl.hpp"

namespace zelvo::windows::webview {
namespace {

using com::narrow;
using com::Ptr;
using com::TaskString;
using com::widen;

using EnvironmentDone = com::Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                      HRESULT, ICoreWebView2Environment*>;
using ControllerDone = com::Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                     HRESULT, ICoreWebView2Controller*>;
using ScriptAdded = com::Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                  HRESULT, LPCWSTR>;
using NavigationStarting = com::Callback<ICoreWebView2NavigationStartingEventHandler,
                                         ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted =
    com::Callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                  ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindow = com::Callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                ICoreWebView2NewWindowRequestedEventArgs*>;
using ResourceRequested =
    com::Callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                  ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived = com::Callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                      ICoreWebView2WebMessageReceivedEventArgs*>;
using FrameMessage = com::Callback<ICoreWebView2FrameWebMessageReceivedEventHandler,
                                   ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs*>;
using FrameCreated = com::Callback<ICoreWebView2FrameCreatedEventHandler, ICoreWebView2*,
                                   ICoreWebView2FrameCreatedEventArgs*>;
using Permission = com::Callback<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                 ICoreWebView2PermissionRequestedEventArgs*>;
using Download = com::Callback<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                               ICoreWebView2DownloadStartingEventArgs*>;
using Suspended = com::Callback<ICoreWebView2TrySuspendCompletedHandler, HRESULT, BOOL>;
using ProcessFailed = com::Callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                                    ICoreWebView2ProcessFailedEventArgs*>;

// Together with follow_parent this id names the subclass, so setting and removing must use the
// same pair. Setting the pair again on one window replaces the data pointer instead of adding a
// second entry, so one parent can serve only one WebView.
constexpr UINT_PTR kSubclassId = 0x7a656c76;  // "zelv"

// The cast makes the signed HRESULT print as its bit pattern: E_POINTER gives 0x80004003. Ten
// characters and the terminator fit the buffer.
std::string hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(hr));
  return buf;
}

// The path of an address of our origin: what follows the authority, without query
// or fragment. The asset table's keys are plain paths.
std::string path_of(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return "/";
  auto rest = url.substr(scheme + 3);
  // Looks for the first of the three marks, not just a slash, so that a slash inside a query is
  // not taken for the start of the path. After the scheme, `h/a.js?v=1` gives `/a.js`, while
  // `h?x=/y` stops at the question mark and gives `/`.
  auto slash = rest.find_first_of("/?#");
  if (slash == std::string_view::npos || rest[slash] != '/') return "/";
  auto path = rest.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

// The parent's size, position, visibility and focus, followed without the parent's
// own window procedure knowing the web view is there.
LRESULT CALLBACK follow_parent(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                               DWORD_PTR data) {
  // A plain pointer, owned by nobody here: create() registers it, and it must stay valid until
  // ~Impl() or WM_NCDESTROY removes the subclass.
  auto& impl = *reinterpret_cast<WebView::Impl*>(data);
  switch (msg) {
    case WM_SIZE:
      impl.fit();
      // A minimised window still counts as visible for IsWindowVisible, so the minimised case is
      // read from the message itself.
      impl.set_visible(wp != SIZE_MINIMIZED && IsWindowVisible(hwnd));
      break;
    case WM_MOVE:
      // The runtime cannot see the parent move by itself; without this call its own pop-ups, such
      // as drop-down lists, could open at the old place.
      if (impl.controller) impl.controller->NotifyParentWindowPositionChanged();
      break;
    case WM_SHOWWINDOW:
      // This message arrives before the window's state changes, so the new state is taken from
      // `wp`; IsWindowVisible would still give the old one.
      impl.set_visible(wp != FALSE && !IsIconic(hwnd));
      break;
    case WM_SETFOCUS:
      impl.focus();
      break;
    // The last message the window gets. Clearing `parent` makes fit() return early and keeps
    // ~Impl() from touching a window that no longer exists.
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, follow_parent, id);
      impl.parent = nullptr;
      break;
    default:
      break;
  }
  // Handled messages are passed on too, so the window's own procedure still sees each of them.
  return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

WebView::Impl::~Impl() {
  // Goes up first, so that reload(), on_process_failed(), rest() and wake() return at once if
  // anything during the teardown calls them.
  closing = true;
  destroy_fallback(*this);
  // The order matters: the controller is closed while its pointer is still held, then the COM
  // pointers are let go, and CoUninitialize comes last because no COM object may be released after
  // it. The gate goes after `view`, so a text it might still send meets an empty view and is
  // dropped.
  if (controller) controller->Close();
  view.reset();
  controller.reset();
  env.reset();
  if (parent) RemoveWindowSubclass(parent, follow_parent, kSubclassId);
  gate.reset();
  if (com_initialized) CoUninitialize();
}

void WebView::Impl::say(const std::string& line) const {
  if (options.say)
    options.say(line);
  else
    std::cerr << "zelvo: " << line << '\n' << std::flush;
}

// With on_fatal set this returns to its caller, so nothing that needs the failed object may follow
// a call to it; the callers either return its result or end with it. Without on_fatal it does not
// return.
void WebView::Impl::fatal(const std::string& why) {
  if (options.on_fatal) return options.on_fatal(why);
  say("the web view could not start: " + why);
  // The message box runs a message loop of its own, so window messages and callbacks can still
  // arrive here until the user closes it.
  show_no_runtime_message(parent);
  ExitProcess(101);
}

// An address for which origin_of() yields nothing is not ours. The first test is needed because
// two empty results could otherwise compare equal.
bool WebView::Impl::ours(std::string_view address) const {
  auto o = bridge::origin_of(address);
  return o && o == bridge::origin_of(spec.app_origin);
}

// Entry point of the chain, for the first start and for a reload that needs everything new. Impl
// must already be held by a shared_ptr, or weak_from_this() gives an empty pointer and the answer
// is ignored; make_environment must be set, which create() sees to.
void WebView::Impl::start_environment() {
  std::weak_ptr<Impl> weak = weak_from_this();
  auto done = EnvironmentDone::make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    [weak](HRESULT hr, ICoreWebView2Environment* e) {
                                      if (auto self = weak.lock(); self && !self->closing)
                                        self->on_environment(hr, e);
                                      return S_OK;
                                    });
  auto opts = webview2::EnvironmentOptions::make();
  const std::wstring data = widen(spec.data_dir);
  const HRESULT hr = options.make_environment(data.c_str(), opts.get(), done.get());
  if (FAILED(hr)) fatal("the environment could not be created (" + hex(hr) + ")");
}

void WebView::Impl::on_environment(HRESULT hr, ICoreWebView2Environment* e) {
  // Success with a null pointer counts as failure as well. `hr` would then read as success in the
  // message, so E_POINTER is reported in its place.
  if (FAILED(hr) || !e)
    return fatal("the environment could not be created (" + hex(FAILED(hr) ? hr : E_POINTER) + ")");
  env = Ptr<ICoreWebView2Environment>::share(e);
  start_controller();
}

// Needs `env`: on_environment() has just set it, and reload() comes here only after testing it.
void WebView::Impl::start_controller() {
  std::weak_ptr<Impl> weak = weak_from_this();
  auto done = ControllerDone::make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                   [weak](HRESULT hr, ICoreWebView2Controller* c) {
                                     if (auto self = weak.lock(); self && !self->closing)
                                       self->on_controller(hr, c);
                                     return S_OK;
                                   });
  const HRESULT hr = env->CreateCoreWebView2Controller(parent, done.get());
  if (FAILED(hr)) fatal("the web view could not be created (" + hex(hr) + ")");
}

// Runs for the first controller and for each one made after a failure. Settings, handlers and
// scripts belong to one view, so all are set up again here. They must be in place before
// add_script() reaches its end, since that is where the first navigation starts.
void WebView::Impl::on_controller(HRESULT hr, ICoreWebView2Controller* c) {
  if (FAILED(hr) || !c)
    return fatal("the web view could not be created (" + hex(FAILED(hr) ? hr : E_POINTER) + ")");
  controller = Ptr<ICoreWebView2Controller>::share(c);
  if (FAILED(controller->get_CoreWebView2(view.put())) || !view)
    return fatal("the web view has no page");
  configure();
  add_handlers();
  fit();
  // The page stays hidden behind the stand-in until a reload has finished loading.
  set_visible(IsWindowVisible(parent) && !IsIconic(parent));
  add_script(0);
}

void WebView::Impl::configure() {
  // The numbered interfaces came with later runtimes. Where a query comes back empty, that one
  // setting is skipped and the rest still apply.
  if (auto c2 = controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
    const std::uint32_t rgb = 0x08080B;  // the window's own background: no white flash
    // The fields are alpha, red, green and blue. The casts keep the low byte of each shift:
    // 0x08080B gives red 0x08, green 0x08 (from 0x0808) and blue 0x0B, with 255 as full opacity.
    COREWEBVIEW2_COLOR bg{255, static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8),
                          static_cast<BYTE>(rgb)};
    c2->put_DefaultBackgroundColor(bg);
  }
  Ptr<ICoreWebView2Settings> s;
  if (FAILED(view->get_Settings(s.put())) || !s) return;
  // One switch for the tools and the context menu. Browser keys such as F12 are turned off below
  // in either case, so in developer mode the menu is the way to the tools.
  const BOOL dev = spec.developer_tools ? TRUE : FALSE;
  s->put_IsScriptEnabled(TRUE);
  s->put_IsWebMessageEnabled(TRUE);
  s->put_AreDevToolsEnabled(dev);
  s->put_AreDefaultContextMenusEnabled(dev);
  s->put_IsStatusBarEnabled(FALSE);
  s->put_IsZoomControlEnabled(FALSE);
  // The page reaches the host through web messages alone, which is why those are enabled above.
  s->put_AreHostObjectsAllowed(FALSE);
  if (auto s3 = s.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
    s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  if (auto s5 = s.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5))
    s5->put_IsPinchZoomEnabled(FALSE);
}

// Must run once for each new view. The callbacks hold Impl weakly because Impl owns the view and
// the view owns its handlers: a strong pointer would close a circle and ~Impl() would never run.
// `token` is overwritten by each registration, so no handler can be taken off singly; they go with
// the view.
void WebView::Impl::add_handlers() {
  std::weak_ptr<Impl> weak = weak_from_this();
  EventRegistrationToken token{};

  view->add_NavigationStarting(
      NavigationStarting::make(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto self = weak.lock();
            if (!self || !args) return S_OK;
            TaskString uri;
            args->get_Uri(uri.put());
            const std::string u = narrow(uri.get());
            if (self->ours(u)) {
              // The gate hears of a navigation before the new document loads. A cancelled
              // navigation does not reach it, since the current document then stays.
              self->gate->new_document();
              return S_OK;
            }
            // Another origin never loads here: it goes to the URL opener, whose scope
            // decides whether the user's browser sees it.
            args->put_Cancel(TRUE);
            // Addresses such as about:blank mean nothing to an outside browser, so they are
            // cancelled without being handed on.
            if (self->spec.on_external && !u.starts_with("about:")) self->spec.on_external(u);
            return S_OK;
          })
          .get(),
      &token);

  // Frames of another origin never load (the content policy already forbids them).
  view->add_FrameNavigationStarting(
      NavigationStarting::make(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto self = weak.lock();
            if (!self || !args) return S_OK;
            TaskString uri;
            args->get_Uri(uri.put());
            // Unlike a top-level navigation, a refused frame address is not given to on_external:
            // a frame cannot open the user's browser by loading something.
            if (!self->ours(narrow(uri.get()))) args->put_Cancel(TRUE);
            return S_OK;
          })
          .get(),
      &token);

  view->add_NavigationCompleted(
      NavigationCompleted::make(IID_ICoreWebView2NavigationCompletedEventHandler,
                                [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                                  if (auto self = weak.lock()) self->on_navigation_completed();
                                  return S_OK;
                                })
          .get(),
      &token);

  view->add_NewWindowRequested(
      NewWindow::make(IID_ICoreWebView2NewWindowRequestedEventHandler,
                      [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                        auto self = weak.lock();
                        if (!self || !args) return S_OK;
                        args->put_Handled(TRUE);  // no window of the runtime's own
                        TaskString uri;
                        args->get_Uri(uri.put());
                        const std::string u = narrow(uri.get());
                        // There is no ours() test here: an address of our own origin opened in a
                        // new window is handed to on_external too.
                        if (self->spec.on_external && !u.empty() && !u.starts_with("about:"))
                          self->spec.on_external(u);
                        return S_OK;
                      })
          .get(),
      &token);

  // Without a filter the resource event never fires. The origin must come without a trailing
  // slash, or the pattern would ask for two slashes in a row.
  const std::wstring filter = widen(spec.app_origin) + L"/*";
  view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(
      ResourceRequested::make(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) {
            auto self = weak.lock();
            return self && a ? self->serve(a) : S_OK;
          })
          .get(),
      &token);

  view->add_WebMessageReceived(
      MessageReceived::make(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [weak](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
            auto self = weak.lock();
            if (!self || !args || !sender) return S_OK;
            // Two addresses go to the gate: `source` is the document that sent the message,
            // `shown` the one the view holds now. They can differ when a navigation comes in
            // between.
            webmessage::Incoming in;
            TaskString source, shown, text;
            args->get_Source(source.put());
            sender->get_Source(shown.put());
            in.source = narrow(source.get());
            in.shown = narrow(shown.get());
            // Fails when the page posted something other than a string; `text` then keeps its
            // initial value, and the message still goes to the gate.
            if (SUCCEEDED(args->TryGetWebMessageAsString(text.put()))) in.text = narrow(text.get());
            self->gate->receive(in);
            return S_OK;
          })
          .get(),
      &token);

  // The kind of permission is not looked at: the answer is a refusal, and the runtime shows no
  // prompt. No state of Impl is needed, so nothing is captured.
  view->add_PermissionRequested(
      Permission::make(IID_ICoreWebView2PermissionRequestedEventHandler,
                       [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                         if (args) args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                         return S_OK;
                       })
          .get(),
      &token);

  view->add_ProcessFailed(
      ProcessFailed::make(IID_ICoreWebView2ProcessFailedEventHandler,
                          [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                            auto self = weak.lock();
                            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                            if (self && args && SUCCEEDED(args->get_ProcessFailedKind(&kind)))
                              self->on_process_failed(kind);
                            return S_OK;
                          })
          .get(),
      &token);

  // Download and frame events come with this interface; on a runtime without it the block is
  // skipped.
  if (auto v4 = view.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    v4->add_DownloadStarting(
        Download::make(IID_ICoreWebView2DownloadStartingEventHandler,
                       [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                         if (!args) return S_OK;
                         // Cancel ends the download, and Handled keeps the runtime's own download
                         // panel from opening.
                         args->put_Cancel(TRUE);
                         args->put_Handled(TRUE);
                         return S_OK;
                       })
            .get(),
        &token);
    // Frames post to events of their own, never to the bridge: the bridge answers only
    // the top-level document, so a frame's messages are dropped unread.
    v4->add_FrameCreated(
        FrameCreated::make(
            IID_ICoreWebView2FrameCreatedEventHandler,
            [](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
              Ptr<ICoreWebView2Frame> frame;
              if (!args || FAILED(args->get_Frame(frame.put())) || !frame) return S_OK;
              if (auto f2 = frame.query<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2)) {
                EventRegistrationToken t{};
                f2->add_WebMessageReceived(
                    FrameMessage::make(
                        IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
                        [](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs*) {
                          return S_OK;
                        })
                        .get(),
                    &t);
              }
              return S_OK;
            })
            .get(),
        &token);
  }
}

// One script after the other, so they run in their order; the page loads after the
// last one is in place.
void WebView::Impl::add_script(std::size_t i) {
  while (i < spec.scripts.size() && spec.scripts[i].empty()) ++i;
  // Empty scripts were stepped over above. With scripts "a", "" and "b", the calls go
  // add_script(0) for "a", add_script(1) for "b", then add_script(3), which navigates. An empty
  // list navigates at once.
  if (i >= spec.scripts.size()) {
    const std::wstring start = widen(spec.start_url);
    view->Navigate(start.c_str());
    return;
  }
  std::weak_ptr<Impl> weak = weak_from_this();
  auto done =
      ScriptAdded::make(IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                        [weak, i](HRESULT hr, LPCWSTR) {
                          auto self = weak.lock();
                          if (!self || self->closing) return S_OK;
                          // A failed script is reported and the chain goes on, since stopping here
                          // would mean the page never loads. The number counts from 1 and includes
                          // empty entries, so "b" above is script 3.
                          if (FAILED(hr))
                            self->say("start-up script " + std::to_string(i + 1) +
                                      " could not be added (" + hex(hr) + ")");
                          self->add_script(i + 1);
                          return S_OK;
                        });
  const std::wstring source = widen(spec.scripts[i]);
  const HRESULT hr = view->AddScriptToExecuteOnDocumentCreated(source.c_str(), done.get());
  // A call refused outright brings no answer to continue from, so the next step is taken here.
  if (FAILED(hr)) {
    say("start-up script " + std::to_string(i + 1) + " could not be added (" + hex(hr) + ")");
    add_script(i + 1);
  }
}

void WebView::Impl::fit() {
  if (!parent) return;
  RECT r{};
  GetClientRect(parent, &r);
  if (controller) controller->put_Bounds(r);
  if (fallback) MoveWindow(fallback, 0, 0, r.right - r.left, r.bottom - r.top, TRUE);
}

void WebView::Impl::set_visible(bool visible) {
  // Hidden while the stand-in shows, and while the window is hidden or minimised,
  // which also lets the runtime rest.
  if (controller) controller->put_IsVisible(visible && !fallback_shown(*this) ? TRUE : FALSE);
}

void WebView::Impl::focus() {
  if (fallback_shown(*this)) {
    SetFocus(retry);
    return;
  }
  if (controller) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// Answers before it returns, so no deferral is needed. Returning S_OK without a response leaves
// the request to the runtime's normal handling.
HRESULT WebView::Impl::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  Ptr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  TaskString uri;
  request->get_Uri(uri.put());
  const std::string u = narrow(uri.get());
  // The filter's pattern is a text match; the origin is judged by the URL parser.
  if (!ours(u) || !env) return S_OK;
  auto served = assets::serve(spec.assets, path_of(u));
  int status = 200;
  std::wstring reason = L"OK";
  std::vector<std::uint8_t> body;
  std::string headers;
  if (served) {
    // Line breaks go between headers and not after the last: two entries give `A: 1\r\nB: 2`. This
    // loop reads `*served`, so it must stay ahead of the move of its body below.
    for (const auto& [name, value] :
         assets::response_headers(*served, "/index.html", spec.content_policy))
      headers += (headers.empty() ? "" : "\r\n") + name + ": " + value;
    body = std::move(served->body);
  } else {
    // Whatever error text assets::serve() returns becomes the body of a plain-text 500 answer.
    status = 500;
    reason = L"Internal Server Error";
    headers = "Content-Type: text/plain; charset=utf-8";
    body.assign(served.error().begin(), served.error().end());
  }
  // SHCreateMemStream copies the bytes, so `body` may end with this method. It reports failure
  // only by a null pointer, hence the fixed error code.
  Ptr<IStream> stream = Ptr<IStream>::adopt(
      SHCreateMemStream(body.empty() ? nullptr : body.data(), static_cast<UINT>(body.size())));
  if (!stream) return E_OUTOFMEMORY;
  Ptr<ICoreWebView2WebResourceResponse> response;
  const std::wstring wheaders = widen(headers);
  const HRESULT hr = env->CreateWebResourceResponse(stream.get(), status, reason.c_str(),
                                                    wheaders.c_str(), response.put());
  if (FAILED(hr) || !response) return hr;
  return args->put_Response(response.get());
}

void WebView::Impl::on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (closing) return;
  const char* what = nullptr;
  Restart restart = Restart::page;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      what = "the browser process ended";
      restart = Restart::environment;
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      what = "the web process ended";
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      what = "the web process stopped answering";
      restart = Restart::controller;
      break;
    default:
      return;  // helper processes come back by themselves; frames are not the page
  }
  // A failure long after the last reload starts a new streak.
  constexpr std::array<UINT, 4> kDelaysMs = {500, 2'000, 10'000, 30'000};
  constexpr ULONGLONG kCalmMs = 60'000;
  const ULONGLONG now = GetTickCount64();
  // Counts from the start of the last reload, with 0 meaning there was none. Failures close
  // together wait 0.5, 2, 10 and then 30 s each time, as the index stops at the last entry. If the
  // page then runs for 61 s before failing, the wait is 0.5 s again.
  if (last_reload_ms && now - last_reload_ms > kCalmMs) streak = 0;
  const UINT delay = kDelaysMs[std::min<std::size_t>(streak, kDelaysMs.size() - 1)];
  ++streak;
  reloading = false;
  if (restart > pending || !fallback_shown(*this)) pending = restart;
  char line[128];
  std::snprintf(line, sizeof line, "%s; reloading in %g s", what, delay / 1000.0);
  say(line);
  // For `page` the view is kept, with its handlers and scripts, and only navigates again. An
  // unresponsive page still has a live controller, which must be closed; when the browser process
  // has ended the controller is already closed, so dropping the pointers is enough.
  if (pending != Restart::page) {
    // What is left of the old one is let go; a new one is made at the reload.
    if (pending == Restart::environment) {
      view.reset();
      controller.reset();
      env.reset();
    } else if (controller) {
      controller->Close();
      view.reset();
      controller.reset();
    }
  }
  show_fallback(*this, delay);
  set_visible(false);
}

// Also falls back to a larger restart when `env` or `view` is missing, whatever `pending` says.
// The two larger restarts end in add_script(), which navigates by itself. Resetting `pending` lets
// the next failure be judged afresh.
void WebView::Impl::reload() {
  if (closing) return;
  last_reload_ms = GetTickCount64();
  reloading = true;
  const Restart what = std::exchange(pending, Restart::page);
  if (what == Restart::environment || !env) return start_environment();
  if (what == Restart::controller || !view) return start_controller();
  // The page that died may have been anywhere in our origin; start where a run starts.
  const std::wstring start = widen(spec.start_url);
  view->Navigate(start.c_str());
}

// Acts only on the navigation that ends a reload; ordinary ones leave at the first line.
void WebView::Impl::on_navigation_completed() {
  if (!reloading) return;
  reloading = false;
  hide_fallback(*this);
  set_visible(parent && IsWindowVisible(parent) && !IsIconic(parent));
  if (parent && GetForegroundWindow() == parent) focus();
}

// Errors that can be known at once are returned here; those that come with the runtime's answers
// go through fatal(). The calling thread must run a message loop, or the chain never moves on.
std::expected<std::unique_ptr<WebView>, std::string> WebView::create(HWND parent,
                                                                     platform::WebViewSpec spec,
                                                                     Options options) {
  if (!parent) return std::unexpected(std::string("the web view has no window"));
  if (!spec.main) return std::unexpected(std::string("the web view has no main thread"));
  auto impl = std::make_shared<Impl>();
  const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE, meaning COM was already up on this thread, counts as success and needs its own
  // CoUninitialize. A failed call must not be balanced, so the result is remembered for ~Impl();
  // it does not stop the start.
  impl->com_initialized = SUCCEEDED(co);
  // A factory given by the caller skips the search for a runtime. Otherwise a missing runtime is
  // found here and returned as an error, before any window is touched.
  if (!options.make_environment) {
    auto runtime = webview2::find_runtime();
    if (!runtime) return std::unexpected(runtime.error());
    options.make_environment = [](PCWSTR data, ICoreWebView2EnvironmentOptions* o,
                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) {
      return CreateCoreWebView2EnvironmentWithOptions(nullptr, data, o, h);
    };
  }
  impl->parent = parent;
  impl->options = std::move(options);
  impl->spec = std::move(spec);
  // The gate is a member of Impl, so its callbacks use a plain pointer; a shared one would keep
  // Impl alive through its own member.
  Impl* raw = impl.get();
  impl->gate = std::make_unique<webmessage::Gate>(
      impl->spec.app_origin, impl->spec.bridge_key, *impl->spec.main,
      [raw](std::string_view cmd, const bridge::Json& args, bridge::Reply reply) {
        if (raw->spec.on_call) raw->spec.on_call(cmd, args, std::move(reply));
      },
      [raw](const std::string& text) {
        // There is no view between the failure of a browser process or controller and the next
        // on_controller(); texts sent in that time are dropped, not queued.
        if (!raw->view) return;
        const std::wstring w = widen(text);
        raw->view->PostWebMessageAsString(w.c_str());
      });
  if (!SetWindowSubclass(parent, follow_parent, kSubclassId, reinterpret_cast<DWORD_PTR>(raw)))
    return std::unexpected(std::string("the web view could not follow its window"));
  build_fallback(*impl);
  impl->start_environment();
  return std::unique_ptr<WebView>(new WebView(std::move(impl)));
}

WebView::WebView(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Drops the lasting reference to Impl. If this happens inside a callback that has locked its weak
// pointer, Impl lives until that callback returns.
WebView::~WebView() = default;

void WebView::focus() { impl_->focus(); }
void WebView::rest() { impl_->rest(); }
void WebView::wake() { impl_->wake(); }

// The flag is shared by both interfaces: a runtime that lacks memory target and suspension is
// reported for the first alone.
void WebView::Impl::no_rest(const char* what) {
  if (std::exchange(told_no_rest, true)) return;
  say(std::string("the runtime has no ") + what + ": the hidden page keeps its memory");
}

void WebView::Impl::set_memory_target(bool low) {
  if (!view) return;
  auto v19 = view.query<ICoreWebView2_19>(IID_ICoreWebView2_19);
  if (!v19) return no_rest("memory target");
  v19->put_MemoryUsageTargetLevel(low ? COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW
                                      : COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);
}

// A second call without wake() in between does nothing. A missing memory target does not end the
// method, as suspension comes from an older interface and may still be there.
void WebView::Impl::rest() {
  if (closing || std::exchange(resting, true)) return;
  set_memory_target(true);
  if (!view) return;
  auto v3 = view.query<ICoreWebView2_3>(IID_ICoreWebView2_3);
  if (!v3) return no_rest("suspension");
  // Only a hidden page can be suspended; the controller is hidden with the window.
  std::weak_ptr<Impl> weak = weak_from_this();
  auto done = Suspended::make(IID_ICoreWebView2TrySuspendCompletedHandler,
                              [weak](HRESULT hr, BOOL suspended) {
                                auto self = weak.lock();
                                if (self && !self->closing && (FAILED(hr) || !suspended))
                                  self->say("the runtime did not suspend the hidden page");
                                return S_OK;
                              });
  // Covers a refusal at the call itself; the handler above covers one that comes later, either as
  // an error or as a plain FALSE.
  if (FAILED(v3->TrySuspend(done.get()))) say("the runtime did not suspend the hidden page");
}

// Does nothing unless rest() came before, so it can be called each time the window shows.
void WebView::Impl::wake() {
  if (closing || !std::exchange(resting, false)) return;
  set_memory_target(false);
  // Showing the controller resumes a suspended page by itself; this does it at once.
  if (!view) return;
  if (auto v3 = view.query<ICoreWebView2_3>(IID_ICoreWebView2_3)) v3->Resume();
}

std::expected<std::wstring, std::string> runtime_version() {
  auto r = webview2::find_runtime();
  if (!r) return std::unexpected(r.error());
  return r->version;
}

// Compares the primary language alone, so regional forms match: 0x040C (France) and 0x0C0C
// (Canada) both reduce to 0x0C.
bool french_ui() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_FRENCH; }

std::wstring no_runtime_text(bool french) {
  const std::wstring page = L"https://developer.microsoft.com/microsoft-edge/webview2/";
  if (french)
    return L"Zelvo a besoin de Microsoft Edge WebView2 Runtime pour s\u2019afficher.\n\n"
           L"Installe-le depuis la page de Microsoft\u00a0:\n" +
           page + L"\n\npuis relance Zelvo.";
  return L"Zelvo needs the Microsoft Edge WebView2 Runtime to show its window.\n\n"
         L"Install it from Microsoft\u2019s page:\n" +
         page + L"\n\nthen start Zelvo again.";
}

void show_no_runtime_message(HWND owner) {
  const std::wstring text = no_runtime_text(french_ui());
  MessageBoxW(owner, text.c_str(), L"Zelvo", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace zelvo::windows::webview
