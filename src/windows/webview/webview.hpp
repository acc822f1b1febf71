// The main window's web view on Windows: WebView2 through our own loader. It fills
// its parent window, serves the asset table on the application origin, injects the
// start-up scripts, carries bridge calls, keeps navigation inside the application,
// and brings the page back after its processes fail. Main thread only.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "WebView2.h"
#include "platform/window.hpp"

namespace zelvo::windows::webview {

// Makes the WebView2 environment (our loader by default; an in-process fake in tests).
using EnvironmentFactory =
    std::function<HRESULT(PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

struct Options {
  EnvironmentFactory make_environment;  // empty: the loader's
  // The stand-in's close button (the window's own close).
  std::function<void()> on_close;
  // One diagnostic line (standard error).
  std::function<void(const std::string&)> say;
  // The environment or controller could not be made: no page will come. Default:
  // the no-runtime message, then exit 101.
  std::function<void(const std::string&)> on_fatal;
};

class WebView {
 public:
  // Starts the web view inside `parent`, which it fills and follows (its size,
  // position, visibility and focus). The runtime's answers come later, on this
  // thread's message loop.
  static std::expected<std::unique_ptr<WebView>, std::string> create(HWND parent,
                                                                     platform::WebViewSpec spec,
                                                                     Options options = {});
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Moves the keyboard focus into the page (or the stand-in while it shows).
  void focus();
  // While the window stays hidden: asks the runtime to keep the page's memory low and
  // to suspend its scripts; wake() undoes both. Older runtimes without these
  // interfaces keep the page as it is (said once).
  void rest();
  void wake();

  struct Impl;

 private:
  explicit WebView(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The runtime the loader finds, or the reason there is none.
std::expected<std::wstring, std::string> runtime_version();

// Whether the user's language is French (else English), for the host's own texts.
bool french_ui();

// The text of the no-runtime message, with the address of Microsoft's download page.
std::wstring no_runtime_text(bool french);

// Shows the no-runtime message (modal; returns when the user closed it).
void show_no_runtime_message(HWND owner = nullptr);

}  // namespace zelvo::windows::webview
