// Private to the GTK window and web view sources.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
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

// What rest.cpp keeps: the page let go while the window stays hidden, its last
// picture standing in meanwhile, and its way back.
struct Rest {
  enum class Phase {
    awake,    // the page runs
    asking,   // hidden long enough: the page is asked whether a reload loses nothing
    resting,  // its web process has ended; the picture stands in
    waking,   // shown again: the page loads anew behind the picture
  };
  Phase phase = Phase::awake;
  GtkWidget* picture = nullptr;             // a GtkImage over the stack, owned by their overlay
  bool pictured = false;                    // the picture holds the page's last frame
  bool go_when_pictured = false;            // the page agreed; it goes once its picture is taken
  bool said_waiting = false;                // that the page may not rest yet, said once per hide
  handles::GObject<GCancellable> snapping;  // the picture being taken
  handles::GObject<GCancellable> asking;    // the question in flight
  guint again = 0;                          // the next question while the page may not rest
  guint poll = 0;                           // asks the waking page whether it is ready
  guint limit = 0;                          // the live view shows by then at the latest
  std::string uri;                          // where the page was when it was let go
  gint64 woke_us = 0;
  int readies = 0;        // ready answers in a row from the waking page
  gint64 asked_us = 0;    // when the question in flight went out
  gint64 longest_us = 0;  // the longest the waking page took to answer
  bool shown = false;     // last told to on_shown
  std::function<void(bool)> on_shown;
  Rest() = default;
  Rest(const Rest&) = delete;
  Rest& operator=(const Rest&) = delete;
  ~Rest();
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
  Rest rest;
  std::unique_ptr<ArrivalLog> arrivals;  // only when config.bridge_trace is set
  // Whether the view's address is of the application's origin: judged each time the
  // address changes, not on every bridge call.
  bool shows_app = false;
  bridge::Bursts bursts;  // the page's bursts of calls and their late answers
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

// Adds the page's picture to the stack and follows the window's shown state, which
// it tells `on_shown` (rest.cpp); after attach_view.
void attach_rest(MainWindow::Impl& impl, std::function<void(bool)> on_shown);
// Lets the page rest once it agrees; brings it back.
void rest_page(MainWindow::Impl& impl);
void wake_page(MainWindow::Impl& impl);
// While the page rests or wakes, no web process answers: no hang and no crash watch.
bool page_at_rest(const MainWindow::Impl& impl);
// The web process crashed: a rest or a wake under way gives way to the crash path.
void rest_interrupted(MainWindow::Impl& impl);

// Whether the X input focus is in `window` or one of its children; nullopt on a
// display that is not X11. Unlike GTK's own focus state this holds while a key
// grab is active, which is exactly while the system-wide F3 is being pressed: GTK
// takes the grab for a loss of focus (x11_focus.cpp).
std::optional<bool> has_input_focus(GdkWindow* window);

}  // namespace zelvo::gtk
