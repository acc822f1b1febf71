// The main window on Windows: a WS_POPUP window without system frame, 960 × 620
// logical pixels scaled for its monitor (per-monitor DPI awareness, v2, comes from the
// executable's manifest), centred, hidden at creation, with a drop shadow and the
// application's icon. Its content (the web view) fills it. Main thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "platform/window.hpp"
#include "windows/wide.hpp"

namespace zelvo::win32 {

// What fills the window: the web view.
class Content {
 public:
  virtual ~Content() = default;
  // Moves the keyboard focus into the content.
  virtual void focus() = 0;
  // The page rests while the window stays hidden, and wakes when it shows.
  virtual void rest() = 0;
  virtual void wake() = 0;
};
using ContentFactory =
    std::function<std::expected<std::unique_ptr<Content>, std::string>(HWND parent)>;

class MainWindow final : public platform::Window {
 public:
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(
      platform::WindowSpec spec, const ContentFactory& content = {});
  ~MainWindow() override;

  bool is_visible() override;
  bool is_minimized() override;
  bool is_focused() override;
  bool hide() override;
  bool show() override;
  bool minimize() override;
  bool unminimize() override;
  bool set_min_size(platform::Size s) override;
  bool set_max_size(platform::Size s) override;
  bool set_size(platform::Size s) override;
  bool focus() override;
  bool close() override;
  bool start_dragging() override;
  bool toggle_maximize() override;
  void set_activation_token(std::string) override {}
  void rest() override;
  void wake() override;

  HWND hwnd() const { return hwnd_.get(); }
  // Logical pixels to this window's physical pixels.
  int scale(int logical) const;

 private:
  explicit MainWindow(platform::WindowSpec spec) : spec_(std::move(spec)) {}
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  platform::WindowSpec spec_;
  WindowHandle hwnd_;
  HBRUSH background_ = nullptr;
  std::unique_ptr<Content> content_;
  platform::Size min_{}, max_{};
  bool closed_ = false;
  bool shown_ = false;  // last told to spec_.on_shown
  void tell_shown(bool shown);
};

}  // namespace zelvo::win32
