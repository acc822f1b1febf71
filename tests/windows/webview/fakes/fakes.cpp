/*
 * Plays the WebView2 runtime in memory, so code written against its COM interfaces can be driven
 * without a browser. Handlers that the code under test registers are kept one per event; a driving
 * method such as navigate or fetch then builds an event args object, invokes the handler
 * synchronously and reads the decision back out of those args. Calls that the real runtime
 * completes later (creating the environment and controller, adding a script, navigating) go
 * through the runtime's defer, by default a queue, and finish when pump runs. The runtime must
 * therefore outlive the work it has queued. Calls from the code under test are recorded in plain
 * members for inspection.
 */
#include "fakes.hpp"

#include <cstring>

namespace zelvo::fakes {
namespace {

using windows::com::narrow;
using windows::com::task_copy;

// Shared by the string getters: the caller gets its own copy, not a pointer into the args, and a
// copy that could not be made is reported as out of memory.
HRESULT give(const std::wstring& s, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = task_copy(s);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Each event has a single slot, so adding a second handler replaces the first instead of joining
// it. The token is 1 for every registration and so cannot tell two apart; a null token pointer is
// accepted.
template <class I>
HRESULT keep(Ptr<I>& slot, I* h, EventRegistrationToken* t) {
  slot = Ptr<I>::share(h);
  if (t) t->value = 1;
  return S_OK;
}

// Used for the main page and for frames alike. The handler answers through put_Cancel, and the
// caller, which still holds the object after Invoke, reads the cancel field directly.
class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs,
                                                   IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationStartingArgs(std::wstring uri) : uri(std::move(uri)) {}
  std::wstring uri;
  BOOL cancel = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* u) override { return give(uri, u); }
  // Every navigation counts as started by the user, so a handler cannot be shown a scripted one
  // through this class.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = TRUE, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return *v = cancel, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override { return cancel = v, S_OK; }
};

// Success is fixed because navigate builds this only for a navigation that was not cancelled.
class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs,
                                                    IID_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override { return *v = TRUE, S_OK; }
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs,
                                          IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri(std::move(uri)) {}
  std::wstring uri;
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* u) override { return give(uri, u); }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled = v, S_OK; }
};

// The method is fixed to GET; only the address varies between requests.
class Request final
    : public Object<ICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri(std::move(uri)) {}
  std::wstring uri;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* u) override { return give(uri, u); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* m) override { return give(L"GET", m); }
};

// Keeps what the environment was given when the response was created. The content stream is
// shared, not copied, so its bytes are read only when fetch asks for them.
class Response final
    : public Object<ICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : content(Ptr<IStream>::share(content)),
        status(status),
        reason(std::move(reason)),
        headers(std::move(headers)) {}
  Ptr<IStream> content;
  int status;
  std::wstring reason, headers;
  HRESULT STDMETHODCALLTYPE get_Content(IStream** s) override {
    *s = content.get();
    // A response may have no body, so the stream can be null; otherwise the caller receives a
    // reference of its own to release.
    if (*s) (*s)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* s) override { return *s = status, S_OK; }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* r) override { return give(reason, r); }
};

// Carries one request to the resource handler and its response back. The response stays null until
// put_Response is called, which is how fetch recognises a request nobody answered.
class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs,
                                         IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri) : request(make<Request>(std::move(uri))) {}
  Ptr<Request> request;
  Ptr<ICoreWebView2WebResourceResponse> response;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** r) override {
    *r = request.get();
    (*r)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** r) override {
    *r = response.get();
    if (*r) (*r)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    response = Ptr<ICoreWebView2WebResourceResponse>::share(r);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) override {
    // Every request is presented as a document load, whatever its address looks like.
    return *c = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, S_OK;
  }
};

// A web message as the host sees it. An absent text stands for a message that was not a string: it
// reads as an empty object in JSON and fails as a string.
class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs,
                                        IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::optional<std::wstring> text)
      : source(std::move(source)), text(std::move(text)) {}
  std::wstring source;
  std::optional<std::wstring> text;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* s) override { return give(source, s); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* j) override {
    return give(text ? L"\"" + *text + L"\"" : L"{}", j);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* s) override {
    if (!text) {
      *s = nullptr;
      return E_INVALIDARG;  // what the runtime answers for a message that was no string
    }
    return give(*text, s);
  }
};

class ProcessFailedArgs final
    : public Object<ICoreWebView2ProcessFailedEventArgs, IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND k) : kind(k) {}
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* k) override {
    return *k = kind, S_OK;
  }
};

// The state starts at DEFAULT, so a handler that decides nothing is distinguishable from one that
// allows or denies.
class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs,
                                           IID_ICoreWebView2PermissionRequestedEventArgs> {
 public:
  explicit PermissionArgs(COREWEBVIEW2_PERMISSION_KIND k) : kind(k) {}
  COREWEBVIEW2_PERMISSION_KIND kind;
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* k) override {
    return *k = kind, S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* s) override {
    return *s = state, S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE s) override {
    return state = s, S_OK;
  }
};

class DownloadArgs final : public Object<ICoreWebView2DownloadStartingEventArgs,
                                         IID_ICoreWebView2DownloadStartingEventArgs> {
 public:
  BOOL cancel = FALSE, handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return *v = cancel, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override { return cancel = v, S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled, S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled = v, S_OK; }
};

// Holds a reference to the frame, so the frame outlives the event even if the handler keeps
// nothing.
class FrameCreatedArgs final
    : public Object<ICoreWebView2FrameCreatedEventArgs, IID_ICoreWebView2FrameCreatedEventArgs> {
 public:
  explicit FrameCreatedArgs(Ptr<FakeFrame> f) : frame(std::move(f)) {}
  Ptr<FakeFrame> frame;
  HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** f) override {
    *f = frame.get();
    (*f)->AddRef();
    return S_OK;
  }
};

}  // namespace

// Looks a name up in the raw header block and returns the first match. The comparison is exact,
// including case. With "Content-Type: text/html\r\nX: 1", the first line ends at 23, its colon is
// at 12, and the value after the space is "text/html"; a search for "X" goes on from 25. A missing
// header and one with an empty value both give an empty string.
std::string Fetched::header(std::string_view name) const {
  std::size_t at = 0;
  while (at < headers.size()) {
    std::size_t end = headers.find("\r\n", at);
    // The last line need not end in a line break; it then runs to the end of the block.
    if (end == std::string::npos) end = headers.size();
    std::string_view line(headers.data() + at, end - at);
    auto colon = line.find(':');
    if (colon != std::string_view::npos && line.substr(0, colon) == name) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    // Steps over the two characters of the line break. After an unterminated last line this lands
    // past the end, which ends the loop.
    at = end + 2;
  }
  return {};
}

// Reads the whole stream from its start, and leaves the position at the end. A null stream gives
// an empty string.
std::string read_stream(IStream* s) {
  std::string out;
  if (!s) return out;
  LARGE_INTEGER zero{};
  // Whoever filled the stream may have left the position behind the data; without the rewind the
  // body would come out empty. It also lets the same stream be read more than once.
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  char buf[4096];
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = s->Read(buf, sizeof buf, &got);
    // Appended before the result is checked, so bytes delivered along with a failure are kept. The
    // end of a stream may be reported with a success code, so a read of zero bytes has to stop the
    // loop as well.
    out.append(buf, got);
    if (FAILED(hr) || got == 0) break;
  }
  return out;
}

// --- frames ---------------------------------------------------------------------

HRESULT FakeFrame::add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* h,
                                          EventRegistrationToken* t) {
  return keep(on_message_, h, t);
}
HRESULT FakeFrame::PostWebMessageAsString(LPCWSTR text) {
  posted.emplace_back(text ? text : L"");
  return S_OK;
}
// JSON goes into the same list as strings, in call order, with nothing to mark which call it came
// through.
HRESULT FakeFrame::PostWebMessageAsJson(LPCWSTR json) {
  posted.emplace_back(json ? json : L"");
  return S_OK;
}
// Plays the frame's page sending a string to the host. False means no handler was registered on
// this frame, so nothing was delivered.
bool FakeFrame::post(const std::wstring& text) {
  if (!on_message_) return false;
  auto args = make<MessageArgs>(source_, text);
  on_message_->Invoke(this, args.get());
  return true;
}

// --- the web view ---------------------------------------------------------------

FakeWebView::FakeWebView(FakeRuntime& runtime)
    : settings(make<FakeSettings>()), runtime_(runtime) {}

HRESULT FakeWebView::get_Settings(ICoreWebView2Settings** s) {
  if (!s) return E_POINTER;
  *s = settings.get();
  (*s)->AddRef();
  return S_OK;
}
HRESULT FakeWebView::get_Source(LPWSTR* uri) { return give(source, uri); }

// Records the address at once but raises the events later, so the caller gets S_OK before its
// handlers run, and a navigation cancelled afterwards is still in the list.
HRESULT FakeWebView::Navigate(LPCWSTR uri) {
  if (dead) return E_FAIL;
  // A script whose completion has not run yet still counts as pending. Adding one script and
  // navigating without a pump in between leaves the count at 1 and sets the flag; after a pump the
  // count is 0 and the flag stays as it was.
  if (scripts_pending_ > 0) navigated_before_scripts = true;
  navigations.emplace_back(uri ? uri : L"");
  Ptr<FakeWebView> self = Ptr<FakeWebView>::share(this);
  std::wstring target = navigations.back();
  // The captured reference keeps the view alive until the work runs, and the address is a copy
  // because the caller's pointer need not last that long. The view may have died in the meantime,
  // hence the second check.
  runtime_.defer([self, target] {
    if (!self->dead) self->navigate(target);
  });
  return S_OK;
}

// Goes through Navigate, so a reload adds an entry to navigations and raises the same events.
HRESULT FakeWebView::Reload() { return Navigate(source.c_str()); }

// With memory_target off, the view denies the interface that carries the memory target level, as a
// runtime without it would. Every other interface is answered as usual.
HRESULT FakeWebView::QueryInterface(REFIID riid, void** out) {
  if (IsEqualIID(riid, IID_ICoreWebView2_19) && !runtime_.memory_target) {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  return Object::QueryInterface(riid, out);
}

// Completes at once, without defer, and always reports success. The entry in rest is made even
// when the handler is null and the call fails.
HRESULT FakeWebView::TrySuspend(ICoreWebView2TrySuspendCompletedHandler* h) {
  rest.push_back("suspend");
  return h ? h->Invoke(S_OK, TRUE) : E_POINTER;
}

HRESULT FakeWebView::Resume() {
  rest.push_back("resume");
  return S_OK;
}

// Entries share the rest list with suspend and resume, so their relative order can be checked. Any
// level other than LOW is recorded as normal.
HRESULT FakeWebView::put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) {
  rest.push_back(level == COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW ? "memory low"
                                                                     : "memory normal");
  return S_OK;
}

// Runs one navigation to its end, synchronously. If the starting handler cancels, source keeps its
// old value, no completion is raised and the result is false. With no handler the navigation goes
// through.
bool FakeWebView::navigate(const std::wstring& uri) {
  auto args = make<NavigationStartingArgs>(uri);
  if (on_navigation_starting) on_navigation_starting->Invoke(this, args.get());
  if (args->cancel) return false;
  source = uri;
  auto done = make<NavigationCompletedArgs>();
  if (on_navigation_completed) on_navigation_completed->Invoke(this, done.get());
  return true;
}

// Only asks whether a frame may navigate: source is left alone and no completion event follows.
bool FakeWebView::navigate_frame(const std::wstring& uri) {
  auto args = make<NavigationStartingArgs>(uri);
  if (on_frame_navigation) on_frame_navigation->Invoke(this, args.get());
  return !args->cancel;
}

// Plays the page requesting a resource. The filters recorded by AddWebResourceRequestedFilter are
// not consulted, so the handler sees any address passed in. Without a handler or a response, the
// result is returned as it was constructed.
Fetched FakeWebView::fetch(const std::wstring& uri) {
  Fetched out;
  auto args = make<ResourceArgs>(uri);
  if (on_resource) on_resource->Invoke(this, args.get());
  if (!args->response) return out;
  // The cast relies on the response having come from FakeEnvironment::CreateWebResourceResponse,
  // which builds a Response. Another implementation of the interface must not be passed to
  // put_Response.
  auto* r = static_cast<Response*>(args->response.get());
  out.answered = true;
  out.status = r->status;
  out.reason = r->reason;
  out.headers = narrow(r->headers);
  out.body = read_stream(r->content.get());
  return out;
}

// The sender's address is given separately from the view's source, so a test can play a message
// from an origin other than the current page. No text means a message that was not a string.
void FakeWebView::post(const std::wstring& from, std::optional<std::wstring> text) {
  auto args = make<MessageArgs>(from, std::move(text));
  if (on_message) on_message->Invoke(this, args.get());
}

// Returns whether the handler marked the request as handled; no window is opened either way.
bool FakeWebView::new_window(const std::wstring& uri) {
  auto args = make<NewWindowArgs>(uri);
  if (on_new_window) on_new_window->Invoke(this, args.get());
  return args->handled;
}

// Announces a new frame and returns it even when nobody listens. A message handler added to the
// frame during the event is the one its post later reaches.
Ptr<FakeFrame> FakeWebView::add_frame(const std::wstring& uri) {
  auto frame = make<FakeFrame>(uri);
  auto args = make<FrameCreatedArgs>(frame);
  if (on_frame) on_frame->Invoke(this, args.get());
  return frame;
}

void FakeWebView::fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  // Set before the event is raised, so a handler that calls Navigate or posts a message on this
  // view already gets E_FAIL. Other kinds of failure leave the view usable.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) dead = true;
  auto args = make<ProcessFailedArgs>(kind);
  if (on_failed) on_failed->Invoke(this, args.get());
}

COREWEBVIEW2_PERMISSION_STATE FakeWebView::permission(COREWEBVIEW2_PERMISSION_KIND kind) {
  auto args = make<PermissionArgs>(kind);
  if (on_permission) on_permission->Invoke(this, args.get());
  return args->state;
}

// The address is ignored because the args do not expose one; the answer is just the two flags as
// the handler left them.
FakeWebView::DownloadAnswer FakeWebView::download(const std::wstring&) {
  auto args = make<DownloadArgs>();
  if (on_download) on_download->Invoke(this, args.get());
  return {args->cancel, args->handled};
}

HRESULT FakeWebView::add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                            EventRegistrationToken* t) {
  return keep(on_navigation_starting, h, t);
}
HRESULT FakeWebView::add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                 EventRegistrationToken* t) {
  return keep(on_frame_navigation, h, t);
}
HRESULT FakeWebView::add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                             EventRegistrationToken* t) {
  return keep(on_navigation_completed, h, t);
}
HRESULT FakeWebView::add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                            EventRegistrationToken* t) {
  return keep(on_new_window, h, t);
}
HRESULT FakeWebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
  filters.emplace_back(uri ? uri : L"");
  return S_OK;
}
HRESULT FakeWebView::add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                              EventRegistrationToken* t) {
  return keep(on_resource, h, t);
}
HRESULT FakeWebView::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                            EventRegistrationToken* t) {
  return keep(on_message, h, t);
}
HRESULT FakeWebView::PostWebMessageAsString(LPCWSTR text) {
  if (dead) return E_FAIL;
  posted.emplace_back(text ? text : L"");
  return S_OK;
}
// Shares the posted list and the check for a dead view with the string form.
HRESULT FakeWebView::PostWebMessageAsJson(LPCWSTR json) { return PostWebMessageAsString(json); }

// The script is stored, not run. Ids are the running count as text, "1" for the first and "2" for
// the second.
HRESULT FakeWebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) {
  if (dead) return E_FAIL;
  scripts.emplace_back(script ? script : L"");
  const std::wstring id = std::to_wstring(scripts.size());
  ++scripts_pending_;
  Ptr<FakeWebView> self = Ptr<FakeWebView>::share(this);
  auto handler = Ptr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(h);
  // The count drops just before the handler is told, so a handler that navigates from its
  // completion is not flagged for this script. The handler may be null; the count still has to
  // fall.
  runtime_.defer([self, handler, id] {
    --self->scripts_pending_;
    if (handler) handler->Invoke(S_OK, id.c_str());
  });
  return S_OK;
}
HRESULT FakeWebView::add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                             EventRegistrationToken* t) {
  return keep(on_permission, h, t);
}
HRESULT FakeWebView::add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                       EventRegistrationToken* t) {
  return keep(on_failed, h, t);
}
HRESULT FakeWebView::add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* h,
                                      EventRegistrationToken* t) {
  return keep(on_frame, h, t);
}
HRESULT FakeWebView::add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                          EventRegistrationToken* t) {
  return keep(on_download, h, t);
}

// --- the controller -------------------------------------------------------------

HRESULT FakeController::get_IsVisible(BOOL* v) { return *v = visible, S_OK; }
HRESULT FakeController::put_IsVisible(BOOL v) { return visible = v, S_OK; }
HRESULT FakeController::get_Bounds(RECT* r) { return *r = bounds, S_OK; }
HRESULT FakeController::put_Bounds(RECT r) { return bounds = r, S_OK; }
HRESULT FakeController::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) { return ++focus_moves, S_OK; }
// Only notes the call; the view stays attached and can still be inspected.
HRESULT FakeController::Close() {
  closed = true;
  return S_OK;
}
HRESULT FakeController::get_CoreWebView2(ICoreWebView2** v) {
  if (!v) return E_POINTER;
  *v = view.get();
  (*v)->AddRef();
  return S_OK;
}
HRESULT FakeController::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* c) {
  return *c = background, S_OK;
}
HRESULT FakeController::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) {
  return background = c, S_OK;
}

// --- the environment ------------------------------------------------------------

HRESULT FakeEnvironment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
  if (!h) return E_POINTER;
  auto handler = Ptr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(h);
  // The runtime is captured instead of this, so the environment may be released before the queued
  // work runs.
  FakeRuntime* runtime = &runtime_;
  runtime_.defer([runtime, parent, handler] {
    auto controller = make<FakeController>(parent, make<FakeWebView>(*runtime));
    // Listed before the handler runs, so the controller can be found from inside the callback, and
    // it stays alive even if the handler keeps no reference.
    runtime->controllers.push_back(controller);
    handler->Invoke(S_OK, controller.get());
  });
  return S_OK;
}

HRESULT FakeEnvironment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                   LPCWSTR headers,
                                                   ICoreWebView2WebResourceResponse** r) {
  if (!r) return E_POINTER;
  // Null reason and headers become empty strings. The added reference belongs to the caller; the
  // local one is released on return.
  auto response = make<Response>(content, status, reason ? reason : L"", headers ? headers : L"");
  *r = response.get();
  (*r)->AddRef();
  return S_OK;
}

HRESULT FakeEnvironment::get_BrowserVersionString(LPWSTR* v) { return give(L"144.0.3719.77", v); }

// --- the runtime ----------------------------------------------------------------

FakeRuntime::FakeRuntime() {
  // Queued work waits for pump, which lets a test look at the state between a call and its
  // completion. The function captures this, so the runtime must stay at the same address.
  defer = [this](std::function<void()> f) { queue.push_back(std::move(f)); };
}

// Runs work in the order it was queued, including work added along the way, until nothing is left.
void FakeRuntime::pump() {
  while (!queue.empty()) {
    // Moved out and removed before it runs, because the work may queue more or call pump itself;
    // left in place, a nested pump would run it a second time.
    auto f = std::move(queue.front());
    queue.pop_front();
    f();
  }
}

// Records the folder and target version at once, then completes through the handler. A null folder
// is stored as an empty string; a null handler is refused before anything is recorded.
HRESULT FakeRuntime::create_environment(
    PCWSTR folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) {
  if (!h) return E_POINTER;
  user_data_folder = folder ? folder : L"";
  if (options) {
    LPWSTR v = nullptr;
    // When the option cannot be read or is null, target_version keeps its earlier value. The
    // string is freed in every case, which is harmless for null.
    if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&v)) && v) target_version = v;
    CoTaskMemFree(v);
  }
  auto handler = Ptr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(h);
  defer([this, handler] {
    // Read when the queued work runs, not when the call is made, so a result set in between still
    // counts. A failure reaches the caller only through the handler, since the call itself has
    // already returned S_OK.
    if (FAILED(environment_result)) {
      handler->Invoke(environment_result, nullptr);
      return;
    }
    auto env = make<FakeEnvironment>(*this);
    environments.push_back(env);
    handler->Invoke(S_OK, env.get());
  });
  return S_OK;
}

}  // namespace zelvo::fakes
