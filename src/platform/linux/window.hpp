// The main window on GTK 3 with its WebKitGTK web view.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.hpp"
#include "bridge/bridge.hpp"
#include "platform/platform.hpp"

namespace zelvo::platform::gtk {

struct WebViewConfig {
  std::string scheme;      // custom scheme serving the asset table, e.g. "zelvo"
  std::string app_origin;  // the only origin the bridge answers, e.g. "zelvo://localhost"
  std::string start_url;   // first page to load
  assets::Table assets;
  std::string content_policy;        // header of the index page
  std::vector<std::string> scripts;  // start-up scripts, bridge first
  std::string bridge_key;            // the bridge script's per-run key
  std::string data_dir;              // profile: local storage, cookies
  std::string cache_dir;
  bool developer_tools = false;  // inspector and context menu
  bool automation = false;       // lets WebKitWebDriver drive this view (test builds)
  std::string bridge_trace;      // test builds: file that receives each call's arrival time
  // A call from the page: command name, arguments, reply.
  std::function<void(std::string_view, const bridge::Json&, bridge::Reply)> on_call;
  // An address the web view must not load itself (another origin, a new window).
  std::function<void(const std::string&)> on_external;
};

struct WindowConfig {
  std::string title;
  int width = 960;
  int height = 620;
  std::uint32_t background_rgb = 0x08080B;
  std::span<const std::uint8_t> icon_png;  // may be empty
};

class MainWindow final : public Window {
 public:
  // Creates the window hidden, with its web view loading the start page.
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(const WindowConfig& wc,
                                                                        WebViewConfig vc);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Called once when the window has been closed (the run ends).
  void on_closed(std::function<void()> fn) { on_closed_ = std::move(fn); }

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

// A random key for the bridge script, from the system's CSPRNG.
std::string random_key();

}  // namespace zelvo::platform::gtk
