// In-process fakes of the WebView2 runtime, built from the SDK header: environment,
// controller, settings, web view, frames and event arguments. They record what the
// host asks of them and let a test (or the stand-in runtime's driver) play the
// page's side: navigations, resource requests, web messages, new windows, frames,
// downloads, permissions and process failures.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "WebView2.h"
#include "webview2_stubs.hpp"
#include "windows/webview/com.hpp"

namespace zelvo::fakes {

using windows::com::Ptr;

// A COM object of the fakes: IUnknown over one interface and the ones it extends.
template <class I, const IID&... Iids>
class Object : public Stub<I> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !(IsEqualIID(riid, Iids) || ...)) return E_NOINTERFACE;
    *out = static_cast<I*>(this);
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  virtual ~Object() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// A new fake with its first reference.
template <class T, class... A>
Ptr<T> make(A&&... a) {
  return Ptr<T>::adopt(new T(std::forward<A>(a)...));
}

class FakeRuntime;

class FakeSettings final : public Object<ICoreWebView2Settings5, IID_ICoreWebView2Settings,
                                         IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3,
                                         IID_ICoreWebView2Settings4, IID_ICoreWebView2Settings5> {
 public:
  BOOL script = TRUE, web_message = TRUE, dialogs = TRUE, status_bar = TRUE, dev_tools = TRUE,
       context_menus = TRUE, host_objects = TRUE, zoom = TRUE, accelerator_keys = TRUE,
       pinch_zoom = TRUE;
#define ZELVO_FAKE_BOOL(Name, field)                       \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override { \
    return v ? (*v = field, S_OK) : E_POINTER;             \
  }                                                        \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override { return field = v, S_OK; }
  ZELVO_FAKE_BOOL(IsScriptEnabled, script)
  ZELVO_FAKE_BOOL(IsWebMessageEnabled, web_message)
  ZELVO_FAKE_BOOL(AreDefaultScriptDialogsEnabled, dialogs)
  ZELVO_FAKE_BOOL(IsStatusBarEnabled, status_bar)
  ZELVO_FAKE_BOOL(AreDevToolsEnabled, dev_tools)
  ZELVO_FAKE_BOOL(AreDefaultContextMenusEnabled, context_menus)
  ZELVO_FAKE_BOOL(AreHostObjectsAllowed, host_objects)
  ZELVO_FAKE_BOOL(IsZoomControlEnabled, zoom)
  ZELVO_FAKE_BOOL(AreBrowserAcceleratorKeysEnabled, accelerator_keys)
  ZELVO_FAKE_BOOL(IsPinchZoomEnabled, pinch_zoom)
#undef ZELVO_FAKE_BOOL
};

// What the host answered to one resource request.
struct Fetched {
  bool answered = false;
  int status = 0;
  std::wstring reason;
  std::string headers;  // "Name: value" lines joined by CR LF, as the host gave them
  std::string body;
  std::string header(std::string_view name) const;  // value of a header, "" if absent
};

class FakeFrame final
    : public Object<ICoreWebView2Frame2, IID_ICoreWebView2Frame, IID_ICoreWebView2Frame2> {
 public:
  explicit FakeFrame(std::wstring source) : source_(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2FrameWebMessageReceivedEventHandler* h, EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  // The frame's page posts a string; false when nobody listens.
  bool post(const std::wstring& text);
  std::vector<std::wstring> posted;  // what the host sent to the frame

 private:
  std::wstring source_;
  Ptr<ICoreWebView2FrameWebMessageReceivedEventHandler> on_message_;
};

class FakeWebView final
    : public Object<ICoreWebView2_19, IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3,
                    IID_ICoreWebView2_4, IID_ICoreWebView2_19> {
 public:
  explicit FakeWebView(FakeRuntime& runtime);
  // An older runtime has no memory target (ICoreWebView2_19) when the runtime says so.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  // The rest calls, in order: "memory low", "memory normal", "suspend", "resume".
  std::vector<std::string> rest;

  // What the host did.
  std::vector<std::wstring> scripts;      // in the order they were added
  std::vector<std::wstring> navigations;  // Navigate calls
  std::vector<std::wstring> posted;       // PostWebMessageAsString / AsJson texts
  std::vector<std::wstring> filters;
  std::wstring source;  // the document shown
  Ptr<FakeSettings> settings;
  // Whether Navigate was called while scripts were still being added.
  bool navigated_before_scripts = false;

  // The page's side; each returns once the host's handler returned.
  bool navigate(const std::wstring& uri);        // top level; false when cancelled
  bool navigate_frame(const std::wstring& uri);  // false when cancelled
  Fetched fetch(const std::wstring& uri);
  void post(const std::wstring& from, std::optional<std::wstring> text);
  bool new_window(const std::wstring& uri);  // whether the host handled it
  Ptr<FakeFrame> add_frame(const std::wstring& uri);
  void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  COREWEBVIEW2_PERMISSION_STATE permission(COREWEBVIEW2_PERMISSION_KIND kind);
  struct DownloadAnswer {
    BOOL cancel = FALSE, handled = FALSE;
  };
  DownloadAnswer download(const std::wstring& uri);

  // ICoreWebView2
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** s) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override;
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override;
  // ICoreWebView2_4
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* h,
                                             EventRegistrationToken* t) override;
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* t) override;
  // ICoreWebView2_3: a suspension always succeeds at once
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* h) override;
  HRESULT STDMETHODCALLTYPE Resume() override;
  // ICoreWebView2_19
  HRESULT STDMETHODCALLTYPE
  put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) override;

  Ptr<ICoreWebView2NavigationStartingEventHandler> on_navigation_starting, on_frame_navigation;
  Ptr<ICoreWebView2NavigationCompletedEventHandler> on_navigation_completed;
  Ptr<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
  Ptr<ICoreWebView2WebResourceRequestedEventHandler> on_resource;
  Ptr<ICoreWebView2WebMessageReceivedEventHandler> on_message;
  Ptr<ICoreWebView2PermissionRequestedEventHandler> on_permission;
  Ptr<ICoreWebView2ProcessFailedEventHandler> on_failed;
  Ptr<ICoreWebView2FrameCreatedEventHandler> on_frame;
  Ptr<ICoreWebView2DownloadStartingEventHandler> on_download;
  bool dead = false;  // its process failed: it answers nothing more

 private:
  FakeRuntime& runtime_;
  int scripts_pending_ = 0;
};

class FakeController final : public Object<ICoreWebView2Controller2, IID_ICoreWebView2Controller,
                                           IID_ICoreWebView2Controller2> {
 public:
  FakeController(HWND parent, Ptr<FakeWebView> view) : parent(parent), view(std::move(view)) {}
  HWND parent;
  Ptr<FakeWebView> view;
  RECT bounds{};
  BOOL visible = FALSE;
  int focus_moves = 0;
  bool closed = false;
  COREWEBVIEW2_COLOR background{255, 255, 255, 255};

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override;
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* c) override;
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override;
};

class FakeEnvironment final
    : public Object<ICoreWebView2Environment, IID_ICoreWebView2Environment> {
 public:
  explicit FakeEnvironment(FakeRuntime& runtime) : runtime_(runtime) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override;
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** r) override;
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* v) override;

 private:
  FakeRuntime& runtime_;
};

// The runtime's side: environments and controllers made so far, and the queue of
// its answers, which come later as a real runtime's do (pump() runs them).
class FakeRuntime {
 public:
  FakeRuntime();
  // Hands an answer to the host later. Replaceable (the stand-in runtime wakes its
  // thread's message loop).
  std::function<void(std::function<void()>)> defer;
  void pump();  // runs queued answers until none is left

  // CreateCoreWebView2EnvironmentWithOptions, played.
  HRESULT create_environment(PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h);

  std::vector<Ptr<FakeEnvironment>> environments;
  std::vector<Ptr<FakeController>> controllers;
  std::wstring user_data_folder;
  std::wstring target_version;        // what the options said
  HRESULT environment_result = S_OK;  // what environment creation answers
  bool memory_target = true;          // its web views answer for ICoreWebView2_19
  FakeWebView& view() { return *controllers.back()->view; }
  FakeController& controller() { return *controllers.back(); }

  std::deque<std::function<void()>> queue;
};

// The bytes of a stream, from its start.
std::string read_stream(IStream* s);

}  // namespace zelvo::fakes
