// The stand-in runtime's driver, as a test program reaches it: one JSON request a line
// over its named pipe, one JSON answer a line back (null when the pipe went).
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>
#include <string>

namespace zelvo::test {

class DriverPipe {
 public:
  // Waits up to 30 s for the driver to open the pipe.
  explicit DriverPipe(const std::wstring& name) {
    for (int i = 0; i < 600 && h_ == INVALID_HANDLE_VALUE; ++i) {
      h_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
      if (h_ == INVALID_HANDLE_VALUE) Sleep(50);
    }
  }
  ~DriverPipe() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  DriverPipe(const DriverPipe&) = delete;
  DriverPipe& operator=(const DriverPipe&) = delete;

  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

  nlohmann::json ask(const nlohmann::json& req) {
    const std::string line = req.dump() + "\n";
    DWORD n = 0;
    if (!WriteFile(h_, line.data(), static_cast<DWORD>(line.size()), &n, nullptr)) return {};
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string out = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return nlohmann::json::parse(out, nullptr, false);
      }
      char chunk[65536];
      if (!ReadFile(h_, chunk, sizeof chunk, &n, nullptr) || n == 0) return {};
      buffer_.append(chunk, n);
    }
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::string buffer_;
};

}  // namespace zelvo::test
