// The few small interfaces through which the platform-free concerns reach the
// desktop. src/platform/linux implements them on GTK 3 and WebKitGTK; tests use
// in-memory doubles. Unless a method says otherwise, call it on the main thread.
#pragma once

#include <functional>
#include <string>

namespace zelvo::platform {

struct Size {
  int width = 0;
  int height = 0;
};

// Hands work to the main (GTK) thread. post() is safe from any thread.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> work) = 0;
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
  // Closing ends the run (the event loop quits).
  virtual bool close() = 0;
  // Starts a window move with the pointer button that is currently pressed on the
  // web view, so the window follows the pointer until release.
  virtual bool start_dragging() = 0;
  virtual bool toggle_maximize() = 0;
  // The desktop activation token of a launch that asked to bring us forward; the
  // next focus() uses it once.
  virtual void set_activation_token(std::string token) = 0;
};

}  // namespace zelvo::platform
