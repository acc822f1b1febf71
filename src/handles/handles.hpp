// The owning wrappers of every C handle the host holds: each releases its handle once,
// with the library's own release function, and none can be copied.
#pragma once

#include <curl/curl.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace zelvo::handles {

// Releases with F, the C library's own function.
template <auto F>
struct Release {
  template <class T>
  void operator()(T* p) const noexcept {
    F(p);
  }
};
template <class T, auto F>
using Owned = std::unique_ptr<T, Release<F>>;

// libcurl.
using Easy = Owned<CURL, curl_easy_cleanup>;
using Multi = Owned<CURLM, curl_multi_cleanup>;
using Share = Owned<CURLSH, curl_share_cleanup>;
using Slist = Owned<curl_slist, curl_slist_free_all>;
using Url = Owned<CURLU, curl_url_cleanup>;
using CurlText = Owned<char, curl_free>;

// A GObject reference (GLib's objects, GTK's widgets, WebKit's and libsecret's).
// g_object_unref is found where the wrapper is used, beside the library's own
// headers, so this header needs no GLib.
struct Unref {
  template <class T>
  void operator()(T* p) const noexcept {
    g_object_unref(p);
  }
};
template <class T>
using GObject = std::unique_ptr<T, Unref>;

// A file descriptor, closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and says whether the close succeeded: a delayed write error shows
  // only here, so a caller that wrote through the descriptor checks it.
  bool close() {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace zelvo::handles
