// The environment options handed to the runtime: our own small implementation of
// ICoreWebView2EnvironmentOptions (the SDK's own needs WRL, which mingw-w64 lacks).
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "WebView2.h"
#include "windows/webview/com.hpp"

namespace zelvo::windows::webview2 {

// The runtime version the SDK header describes; the runtime reads it to know which
// interfaces we expect.
inline constexpr wchar_t kTargetVersion[] = L"144.0.3719.77";

class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
 public:
  static com::Ptr<ICoreWebView2EnvironmentOptions> make();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override;
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override;

 private:
  EnvironmentOptions() = default;
  std::atomic<ULONG> refs_{1};
  std::wstring arguments_, language_, target_ = kTargetVersion;
  BOOL single_sign_on_ = FALSE;
};

}  // namespace zelvo::windows::webview2
