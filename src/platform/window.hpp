// The main window and its web view, as the platform-free code sees them. The window's
// methods belong to the main thread; MainThreadWindow holds that rule for its callers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.hpp"
#include "bridge/bridge.hpp"
#include "platform/main_thread.hpp"

namespace zelvo::platform {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// The main window. Queries that cannot be answered answer false; operations
// return whether they worked, and callers are free to ignore that.
class Window {
 public:
  virtual ~Window() = default;

  virtual bool is_visible() = 0;
  virtual bool is_minimized() = 0;
  virtual bool is_focused() = 0;

  virtual bool hide() = 0;
  virtual bool show() = 0;
  virtual bool minimize() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_min_size(Size s) = 0;
  virtual bool set_max_size(Size s) = 0;
  virtual bool set_size(Size s) = 0;
  // Gives the window the keyboard focus and brings it to the foreground.
  virtual bool focus() = 0;
  // Closing ends the run: the window's on_closed runs once.
  virtual bool close() = 0;
  // Starts a window move with the pointer button that is currently pressed on the
  // web view, so the window follows the pointer until release.
  virtual bool start_dragging() = 0;
  virtual bool toggle_maximize() = 0;
  // The desktop activation token of a launch that asked to bring us forward; the
  // next focus() uses it once.
  virtual void set_activation_token(std::string token) = 0;
  // While the window stays hidden the page may rest: the platform frees what the page
  // holds (its process, its graphics) once the page agrees, and wake() brings it back
  // as it was, showing its last picture until it is live again. Both are harmless when
  // repeated or when the page is already in that state.
  virtual void rest() = 0;
  virtual void wake() = 0;
};

// The window as the host holds it, with the main-thread rule held by the type: called
// from another thread, an operation posts itself to the main thread (answering true:
// it was handed on, and runs if the window is still there), and a query, which cannot
// wait for its answer, ends the program in debug builds and answers false in release
// builds.
class MainThreadWindow final : public Window {
 public:
  // `main` outlives the window.
  MainThreadWindow(std::unique_ptr<Window> window, MainThread& main)
      : window_(std::move(window)), main_(main) {}

  bool is_visible() override { return main_.check("Window::is_visible") && window_->is_visible(); }
  bool is_minimized() override {
    return main_.check("Window::is_minimized") && window_->is_minimized();
  }
  bool is_focused() override { return main_.check("Window::is_focused") && window_->is_focused(); }

  bool hide() override { return operation(&Window::hide); }
  bool show() override { return operation(&Window::show); }
  bool minimize() override { return operation(&Window::minimize); }
  bool unminimize() override { return operation(&Window::unminimize); }
  bool set_min_size(Size s) override { return operation(&Window::set_min_size, s); }
  bool set_max_size(Size s) override { return operation(&Window::set_max_size, s); }
  bool set_size(Size s) override { return operation(&Window::set_size, s); }
  bool focus() override { return operation(&Window::focus); }
  bool close() override { return operation(&Window::close); }
  bool start_dragging() override { return operation(&Window::start_dragging); }
  bool toggle_maximize() override { return operation(&Window::toggle_maximize); }
  void rest() override { call(&Window::rest); }
  void wake() override { call(&Window::wake); }
  void set_activation_token(std::string token) override {
    if (main_.here()) return window_->set_activation_token(std::move(token));
    main_.post([weak = std::weak_ptr<Window>(window_), token = std::move(token)]() mutable {
      if (auto w = weak.lock()) w->set_activation_token(std::move(token));
    });
  }

 private:
  void call(void (Window::*op)()) {
    if (main_.here()) return ((*window_).*op)();
    main_.post([weak = std::weak_ptr<Window>(window_), op] {
      if (auto w = weak.lock()) ((*w).*op)();
    });
  }
  template <class... Args>
  bool operation(bool (Window::*op)(Args...), Args... args) {
    if (main_.here()) return ((*window_).*op)(args...);
    main_.post([weak = std::weak_ptr<Window>(window_), op, args...] {
      if (auto w = weak.lock()) ((*w).*op)(args...);
    });
    return true;
  }

  std::shared_ptr<Window> window_;  // shared only with posted calls, on the main thread
  MainThread& main_;
};

// How the main window looks, from the manifest's window definition.
struct WindowSpec {
  std::string title;
  // The desktop's name for the window (X11 class, Wayland app id), which ties it to its
  // desktop entry and icon: the application identifier.
  std::string app_id;
  Size size;
  bool resizable = false;
  bool decorations = false;
  bool focused = true;  // takes the focus when it is shown
  std::uint32_t background_rgb = 0;
  std::span<const std::uint8_t> icon_png;  // may be empty
  // Runs once when the window has been closed (the run ends).
  std::function<void()> on_closed;
  // Runs on the main thread when the window stops being shown (hidden or minimised:
  // false) and when it is shown again (true); only on a change.
  std::function<void(bool shown)> on_shown;
};

// What the web view serves, runs and answers.
struct WebViewSpec {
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
  // A call from the page: command name, arguments, reply (bound to the main thread).
  std::function<void(std::string_view, const bridge::Json&, bridge::Reply)> on_call;
  // An address the web view must not load itself (another origin, a new window).
  std::function<void(const std::string&)> on_external;
  // Where the page's replies are delivered and dropped; outlives the window.
  MainThread* main = nullptr;
};

}  // namespace zelvo::platform
