// Small COM helpers for the web view layer: an owning interface pointer, strings the
// callee allocated with CoTaskMemAlloc, UTF-8 and UTF-16 conversions, and one
// template for the single-method completion and event handlers WebView2 calls back.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace zelvo::windows::com {

// One reference to an interface, released with the pointer.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  // Takes a reference the caller already holds (a fresh object, an out-parameter).
  static Ptr adopt(T* p) {
    Ptr r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of our own (an argument handed to a callback).
  static Ptr share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  Ptr(const Ptr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ptr& operator=(Ptr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ptr() { reset(); }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out-parameter: releases what is held first.
  T** put() {
    reset();
    return &p_;
  }
  // Another interface of the same object, or empty.
  template <class U>
  Ptr<U> query(const IID& iid) const {
    Ptr<U> r;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(r.put()));
    return r;
  }

 private:
  T* p_ = nullptr;
};

// A string the callee allocated with CoTaskMemAlloc.
class TaskString {
 public:
  TaskString() = default;
  TaskString(const TaskString&) = delete;
  TaskString& operator=(const TaskString&) = delete;
  ~TaskString() { CoTaskMemFree(s_); }
  LPWSTR* put() {
    CoTaskMemFree(std::exchange(s_, nullptr));
    return &s_;
  }
  const wchar_t* get() const { return s_ ? s_ : L""; }
  bool empty() const { return !s_ || !*s_; }

 private:
  LPWSTR s_ = nullptr;
};

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// A copy the receiver frees with CoTaskMemFree; nullptr when out of memory.
LPWSTR task_copy(std::wstring_view s);

// Implements a single-method handler interface I (Invoke(A...)) with a function.
// Reference counted like any COM object; the function runs on the thread WebView2
// calls it on, which is the thread that created the environment (the main thread).
template <class I, class... A>
class Callback final : public I {
 public:
  using Fn = std::function<HRESULT(A...)>;
  static Ptr<I> make(const IID& iid, Fn fn) {
    return Ptr<I>::adopt(new Callback(iid, std::move(fn)));  // first reference
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, iid_) || IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override {
    // An exception never crosses into the runtime.
    try {
      return fn_(a...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  Callback(const IID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}
  const IID& iid_;
  Fn fn_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace zelvo::windows::com
