// Private to the GTK window and web view sources.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "platform/linux/window.hpp"

namespace zelvo::platform::gtk {

struct PressedButton {
  guint button = 0;
  gint root_x = 0, root_y = 0;
  guint32 time = 0;
};

struct MainWindow::Impl {
  MainWindow* owner = nullptr;
  GtkWindow* window = nullptr;          // owned by GTK's toplevel list until destroyed
  WebKitWebView* view = nullptr;        // owned by the window
  WebKitWebContext* context = nullptr;  // one reference, ours
  WebViewSpec config;
  std::optional<PressedButton> pressed;  // the primary press now held on the view
  std::string activation_token;
  gint64 last_reload_us = 0;               // when a crashed web process was last reloaded
  std::optional<Size> min_size, max_size;  // the bounds last asked for
  bool closed = false;
};

// Builds the web context and the web view inside impl.window.
std::expected<void, std::string> create_web_view(MainWindow::Impl& impl);

}  // namespace zelvo::platform::gtk
