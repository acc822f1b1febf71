// The single-instance guard on Windows: a named mutex claims the instance, and a
// hidden top-level window of a class named after the application identifier, found
// by a second launch with FindWindowW, receives its arguments and working directory
// in one WM_COPYDATA message sent with SendMessageTimeoutW. The sender first allows
// the running instance to take the foreground (AllowSetForegroundWindow).
#pragma once

#include <windows.h>

#include <string>

#include "presence/presence.hpp"
#include "windows/wide.hpp"

namespace zelvo::win32 {

class InstanceChannel final : public presence::InstanceChannel {
 public:
  explicit InstanceChannel(std::string app_id);
  ~InstanceChannel() override;

  // On the main thread: the window that hears second launches belongs to it.
  std::expected<bool, std::string> claim(presence::LaunchHandler on_launch) override;
  presence::HandOver hand_over(const presence::Launch& launch) override;
  void release() override;

  // Whether another process holds the claim, without taking it: the entry's early
  // check, before anything heavy starts.
  bool claimed_elsewhere() const;

  const std::wstring& mutex_name() const { return mutex_name_; }
  const std::wstring& window_class() const { return class_name_; }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  std::wstring mutex_name_;
  std::wstring class_name_;
  Handle mutex_;
  WindowHandle window_;
  presence::LaunchHandler on_launch_;
};

// Marks our hand-over among WM_COPYDATA messages ("ZLV1").
inline constexpr ULONG_PTR kHandOverTag = 0x5A4C5631;

}  // namespace zelvo::win32
