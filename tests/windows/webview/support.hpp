// What the web view tests share: a main thread to drain, a small asset table, a
// parent window, and a spec that records what the layer hands the host.
#pragma once

#include <windows.h>

#include <brotli/encode.h>

#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window.hpp"

namespace zelvo::testing_windows {

class QueueThread final : public platform::MainThread {
 public:
  void post(std::function<void()> work) override {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(work));
  }
  void drain() {
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) return;
        f = std::move(queue_.front());
        queue_.pop_front();
      }
      f();
    }
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
};

// An asset table of small files, Brotli-compressed as the build does.
class Assets {
 public:
  explicit Assets(std::vector<std::pair<std::string, std::string>> files) {
    for (auto& [path, body] : files) {
      std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(body.size()) + 16);
      size_t size = out.size();
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            body.size(), reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                            out.data());
      out.resize(size);
      paths_.push_back(path);
      compressed_.push_back(std::move(out));
      sizes_.push_back(body.size());
    }
    for (std::size_t i = 0; i < paths_.size(); ++i)
      entries_.push_back({paths_[i], compressed_[i], sizes_[i]});
  }
  assets::Table table() const { return entries_; }

 private:
  std::deque<std::string> paths_;
  std::deque<std::vector<std::uint8_t>> compressed_;
  std::vector<std::size_t> sizes_;
  std::vector<assets::Entry> entries_;
};

inline HWND parent_window(int w = 960, int h = 620) {
  return CreateWindowExW(0, L"STATIC", L"Zelvo test", WS_OVERLAPPEDWINDOW, 0, 0, w, h, nullptr,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Lets the window messages of this thread (timers, posted work) run for a while.
inline void run_messages(DWORD ms, const std::function<void()>& each = {}) {
  const ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (each) each();
    Sleep(5);
  }
}

}  // namespace zelvo::testing_windows
