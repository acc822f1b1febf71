// Private to the GTK window and web view sources.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handles/handles.hpp"
#include "linux/shader_warmup.hpp"
#include "linux/window.hpp"

namespace zelvo::gtk {

struct PressedButton {
  guint button = 0;
  gint root_x = 0, root_y = 0;
  guint32 time = 0;
};

// What crash_recovery.cpp keeps: the stack that swaps the web view for a native
// stand-in while no page runs or the page does not answer, the back-off of the
// reloads, and the watch over the web process's answers.
struct Recovery {
  GtkWidget* stack = nullptr;     // the window's child: the web view, or the fallback
  GtkWidget* fallback = nullptr;  // owned by the stack
  GtkWidget* retry = nullptr;
  GtkWidget* line = nullptr;   // the stand-in's one line
  GtkWidget* close = nullptr;  // the stand-in's close button
  std::string lang;            // the page's language when last seen ("fr", "en")
  guint watch = 0;             // the timer that asks the page for an answer
  gint64 asked_us = 0;         // when the unanswered question went out; 0: none
  handles::GObject<GCancellable> asking;
  bool hung = false;    // the stand-in shows because the page does not answer
  bool loaded = false;  // a page has finished loading once (before that, no watch)
  int streak = 0;       // crashes since the page last stayed up
  gint64 last_reload_us = 0;
  guint timer = 0;  // the pending reload
  bool reloading = false;
  int start_fd = -1;  // told once the first page has loaded (the entry watches the start)
  Recovery() = default;
  Recovery(const Recovery&) = delete;
  Recovery& operator=(const Recovery&) = delete;
  ~Recovery();
};

// The arrival time of every bridge message (monotonic µs, one per line), written in
// batches so that the timing costs next to nothing; the bridge benchmark reads it.
class ArrivalLog {
 public:
  explicit ArrivalLog(const std::string& path);
  ~ArrivalLog();
  ArrivalLog(const ArrivalLog&) = delete;
  ArrivalLog& operator=(const ArrivalLog&) = delete;
  void mark();

 private:
  void flush();
  handles::Fd fd_;
  std::vector<gint64> pending_;
};

// A first start's shader warm-up (shader_warmup.cpp): the script that holds the page's
// first toy draw, and the hidden view that fills the cache meanwhile.
struct FirstDrawHold {
  std::string key;  // what the marker records once the warm-up is over
  WarmupSetting setting = WarmupSetting::automatic;
  handles::Owned<WebKitUserScript, webkit_user_script_unref> hold;
  std::unique_ptr<ShaderWarmup> run;
};

struct MainWindow::Impl {
  MainWindow* owner = nullptr;
  GtkWindow* window = nullptr;                 // owned by GTK's toplevel list until destroyed
  WebKitWebView* view = nullptr;               // owned by the window
  handles::GObject<WebKitWebContext> context;  // one reference, ours
  WebViewSpec config;
  std::optional<PressedButton> pressed;  // the primary press now held on the view
  std::string activation_token;
  std::optional<Size> min_size, max_size;  // the bounds last asked for
  Recovery recovery;
  std::unique_ptr<ArrivalLog> arrivals;  // only when config.bridge_trace is set
  // Whether the view's address is of the application's origin: judged each time the
  // address changes, not on every bridge call.
  bool shows_app = false;
  bool closed = false;
  FirstDrawHold warm;
};

// Answers a request of the custom scheme from the asset table (webview.cpp).
void answer_asset(WebKitURISchemeRequest* request, assets::Table table,
                  std::string_view content_policy);
// On a first start with software GL, marks the page so that its toys wait for the
// warm-up (before the view exists), then starts the warm-up once the page has loaded
// (called after the load started).
void hold_first_draw(MainWindow::Impl& impl, WebKitUserContentManager* ucm);
void start_warmup(MainWindow::Impl& impl);

// Builds the web context and the web view inside impl.window.
std::expected<void, std::string> create_web_view(MainWindow::Impl& impl);
// Watches the web view's start and its web process (crash_recovery.cpp); before the
// first load.
void watch_view(MainWindow::Impl& impl);
// Puts the web view into the window, with the stand-in that replaces it while its
// web process is down and the reloads that bring it back (crash_recovery.cpp).
void attach_view(MainWindow::Impl& impl);

// Whether the X input focus is in `window` or one of its children; nullopt on a
// display that is not X11. Unlike GTK's own focus state this holds while a key
// grab is active, which is exactly while the system-wide F3 is being pressed: GTK
// takes the grab for a loss of focus (x11_focus.cpp).
std::optional<bool> has_input_focus(GdkWindow* window);

}  // namespace zelvo::gtk
