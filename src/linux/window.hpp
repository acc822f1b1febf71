// The main window on GTK 3 with its WebKitGTK web view.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/window.hpp"

namespace zelvo::gtk {

using platform::Size;
using platform::WebViewSpec;
using platform::WindowSpec;

class MainWindow final : public platform::Window {
 public:
  // Creates the window hidden, with its web view loading the start page.
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(WindowSpec ws,
                                                                        WebViewSpec vs);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  bool is_visible() override;
  bool is_minimized() override;
  bool is_focused() override;
  bool hide() override;
  bool show() override;
  bool minimize() override;
  bool unminimize() override;
  bool set_min_size(Size s) override;
  bool set_max_size(Size s) override;
  bool set_size(Size s) override;
  bool focus() override;
  bool close() override;
  bool start_dragging() override;
  bool toggle_maximize() override;
  void set_activation_token(std::string token) override;
  void rest() override;
  void wake() override;

  struct Impl;

  // Only create() can make the key, so only create() builds windows.
  class Key {
    friend class MainWindow;
    Key() = default;
  };
  explicit MainWindow(Key);

 private:
  std::unique_ptr<Impl> impl_;
  std::function<void()> on_closed_;
};

}  // namespace zelvo::gtk
