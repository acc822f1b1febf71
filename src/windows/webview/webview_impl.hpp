// Private to the web view layer's sources.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "WebView2.h"
#include "webmessage/webmessage.hpp"
#include "windows/webview/com.hpp"
#include "windows/webview/webview.hpp"

namespace zelvo::windows::webview {

// How much has to be made again after a failure.
enum class Restart {
  page,        // the page's process ended: load the start page again
  controller,  // the page stopped answering: a new controller in the same environment
  environment  // the browser process ended: everything
};

struct WebView::Impl : std::enable_shared_from_this<Impl> {
  HWND parent = nullptr;
  platform::WebViewSpec spec;
  Options options;
  std::unique_ptr<webmessage::Gate> gate;
  com::Ptr<ICoreWebView2Environment> env;
  com::Ptr<ICoreWebView2Controller> controller;
  com::Ptr<ICoreWebView2> view;
  bool com_initialized = false;
  bool closing = false;

  // The stand-in shown while no page runs (fallback.cpp), and the back-off.
  HWND fallback = nullptr;
  HWND retry = nullptr;
  HWND close_button = nullptr;
  bool standing_in = false;  // the stand-in is up (whether or not the window shows)
  int streak = 0;            // failures since the page last stayed up
  ULONGLONG last_reload_ms = 0;
  bool reloading = false;
  Restart pending = Restart::page;
  bool resting = false;
  bool told_no_rest = false;  // the runtime lacks the rest interfaces: said once

  ~Impl();
  void say(const std::string& line) const;
  void fatal(const std::string& why);
  bool ours(std::string_view address) const;

  void start_environment();
  void on_environment(HRESULT hr, ICoreWebView2Environment* e);
  void start_controller();
  void on_controller(HRESULT hr, ICoreWebView2Controller* c);
  void configure();
  void add_handlers();
  void add_script(std::size_t i);

  void fit();
  void set_visible(bool visible);
  void focus();

  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void reload();
  void on_navigation_completed();
  void rest();
  void wake();
  // The memory target of a page at rest or awake, where the runtime has one.
  void set_memory_target(bool low);
  void no_rest(const char* what);
};

// fallback.cpp
void build_fallback(WebView::Impl& impl);
void show_fallback(WebView::Impl& impl, UINT delay_ms);
void hide_fallback(WebView::Impl& impl);
void destroy_fallback(WebView::Impl& impl);
bool fallback_shown(const WebView::Impl& impl);

}  // namespace zelvo::windows::webview
