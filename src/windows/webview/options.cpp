/*
 * Implements the WebView2 environment options as a reference-counted COM object. Setters store
 * their own copy of a string and getters allocate a fresh one, so no caller shares string memory
 * with the object; the single sign-on flag is stored directly.
 */
#include "windows/webview/options.hpp"

namespace zelvo::windows::webview2 {
namespace {

// The caller owns the result and frees it with CoTaskMemFree. An unset option comes out as an
// empty string, not null, so a null result means memory ran out.
HRESULT get(const std::wstring& from, LPWSTR* value) {
  if (!value) return E_POINTER;
  *value = com::task_copy(from);
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT put(std::wstring& to, LPCWSTR value) {
  // Null clears the option; assigning a null pointer to a std::wstring would be undefined.
  to = value ? value : L"";
  return S_OK;
}

}  // namespace

com::Ptr<ICoreWebView2EnvironmentOptions> EnvironmentOptions::make() {
  // COM objects own themselves: the last Release deletes.
  return com::Ptr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
}

HRESULT EnvironmentOptions::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions) || IsEqualIID(riid, IID_IUnknown)) {
    *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG EnvironmentOptions::AddRef() { return ++refs_; }

ULONG EnvironmentOptions::Release() {
  // The count is kept in a local because the object may be gone by the return.
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* v) { return get(arguments_, v); }
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR v) { return put(arguments_, v); }
HRESULT EnvironmentOptions::get_Language(LPWSTR* v) { return get(language_, v); }
HRESULT EnvironmentOptions::put_Language(LPCWSTR v) { return put(language_, v); }
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* v) {
  return get(target_, v);
}
HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR v) {
  return put(target_, v);
}

HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) {
  if (!allow) return E_POINTER;
  *allow = single_sign_on_;
  return S_OK;
}

HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) {
  single_sign_on_ = allow;
  return S_OK;
}

}  // namespace zelvo::windows::webview2
