// Lets the page rest while the window stays hidden: once the page says a reload
// rebuilds what it shows, its web process ends (its heap, its GL, its compiled code
// all go) and the page's last picture lies over the view. On show the picture is there
// at once while the page loads again at its own address in a new web process; the
// picture goes once the page says it is ready again, or after a few seconds at the
// latest. The picture lies over the view rather than beside it in the stack: a view
// the stack hid would be a hidden page, which draws nothing and never gets ready.
#include <malloc.h>

#include <algorithm>
#include <utility>

#include "handles/handles.hpp"
#include "linux/window_impl.hpp"

namespace zelvo::gtk {
namespace {

using Impl = MainWindow::Impl;
using Phase = Rest::Phase;

// How often a page that may not rest yet is asked again while the window stays hidden.
constexpr guint kAgainS = 30;
// How often a waking page is asked whether it is ready, and how long it may take.
constexpr guint kPollMs = 50;
constexpr guint kWakeMs = 3'000;

// Asked in the host's own script world: the page cannot see or answer for it.
constexpr const char* kAskReady = "document.documentElement.dataset.rest === 'ready'";

void drop(guint& source) {
  if (source) g_source_remove(source);
  source = 0;
}

void cancel(handles::GObject<GCancellable>& c) {
  if (c) g_cancellable_cancel(c.get());
  c.reset();
}

bool page_shown(const Impl& impl) {
  const auto& r = impl.recovery;
  return r.stack && impl.view &&
         gtk_stack_get_visible_child(GTK_STACK(r.stack)) == GTK_WIDGET(impl.view);
}

void clear_picture(Rest& rest) {
  cancel(rest.snapping);
  rest.pictured = false;
  if (!rest.picture) return;
  gtk_widget_hide(rest.picture);
  gtk_image_clear(GTK_IMAGE(rest.picture));
}

void let_go(Impl& impl);
void wait_and_ask(Impl& impl);

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) err = nullptr;
  handles::Owned<cairo_surface_t, cairo_surface_destroy> surface(
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &err));
  // A dropped picture may outlive the window: touch nothing then.
  if (err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto& impl = *static_cast<Impl*>(data);
  auto& rest = impl.rest;
  rest.snapping.reset();
  const bool waited = std::exchange(rest.go_when_pictured, false) && rest.phase == Phase::asking;
  if (!surface) {
    g_printerr("zelvo: no picture of the page: %s\n", err ? err->message : "none given");
    if (waited) wait_and_ask(impl);
    return;
  }
  gtk_image_set_from_surface(GTK_IMAGE(rest.picture), surface.get());
  rest.pictured = true;
  if (waited) let_go(impl);
}

// The picture is taken as the window hides, while the page still shows its last
// frame: a minute later the toys have given their GL back and would be missing.
void take_picture(Impl& impl) {
  auto& rest = impl.rest;
  clear_picture(rest);
  if (!page_shown(impl) || !rest.picture) return;
  rest.snapping.reset(g_cancellable_new());
  webkit_web_view_get_snapshot(impl.view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, rest.snapping.get(), on_snapshot,
                               &impl);
}

void ask(Impl& impl, GAsyncReadyCallback answer);
void on_may_rest(GObject* source, GAsyncResult* result, gpointer data);

// The page is let go: its picture stands in, its process ends, and the memory this
// process freed meanwhile goes back to the system.
void let_go(Impl& impl) {
  auto& rest = impl.rest;
  const char* uri = webkit_web_view_get_uri(impl.view);
  rest.uri = uri && impl.shows_app ? uri : impl.config.start_url;
  rest.phase = Phase::resting;
  // The hang watch's question in flight dies with the process: no answer is awaited.
  auto& r = impl.recovery;
  if (r.asking) g_cancellable_cancel(r.asking.get());
  r.asking.reset();
  r.asked_us = 0;
  gtk_widget_show(rest.picture);
  g_printerr("zelvo: the page rests\n");
  webkit_web_view_terminate_web_process(impl.view);
  malloc_trim(0);
}

gboolean on_again(gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  impl.rest.again = 0;
  if (impl.rest.phase == Phase::asking) ask(impl, on_may_rest);
  return G_SOURCE_REMOVE;
}

void on_may_rest(GObject* source, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) err = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err);
  if (err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto& impl = *static_cast<Impl*>(data);
  auto& rest = impl.rest;
  rest.asking.reset();
  if (rest.phase != Phase::asking || !impl.view) return;
  const bool ready = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (ready && page_shown(impl)) {
    if (rest.pictured) return let_go(impl);
    // No picture from the hide (it came while the page woke): one now, then the rest.
    rest.go_when_pictured = true;
    return take_picture(impl);
  }
  if (!std::exchange(rest.said_waiting, true))
    g_printerr("zelvo: the page may not rest yet: it says a reload would lose something\n");
  wait_and_ask(impl);
}

void wait_and_ask(Impl& impl) {
  if (!impl.rest.again) impl.rest.again = g_timeout_add_seconds(kAgainS, on_again, &impl);
}

void show_live(Impl& impl) {
  auto& rest = impl.rest;
  drop(rest.poll);
  drop(rest.limit);
  cancel(rest.asking);
  rest.phase = Phase::awake;
  clear_picture(rest);
  if (page_shown(impl) && impl.window && gtk_window_is_active(impl.window))
    gtk_widget_grab_focus(GTK_WIDGET(impl.view));
  // The longest wait for an answer is the longest the woken page's thread was busy.
  g_printerr("zelvo: the page is live again after %lld ms (longest wait for its answer %lld ms)\n",
             static_cast<long long>((g_get_monotonic_time() - rest.woke_us) / 1000),
             static_cast<long long>(rest.longest_us / 1000));
}

void on_woken(GObject* source, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) err = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err);
  if (err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto& impl = *static_cast<Impl*>(data);
  impl.rest.asking.reset();
  auto& rest = impl.rest;
  if (rest.phase != Phase::waking) return;
  rest.longest_us = std::max(rest.longest_us, g_get_monotonic_time() - rest.asked_us);
  const bool ready = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  // Twice in a row: data that has just arrived lets the flag up for the one frame
  // before the toys it brings start to pop in.
  rest.readies = ready ? rest.readies + 1 : 0;
  if (rest.readies >= 2) show_live(impl);
}

gboolean on_poll(gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  // One question at a time: a page busy with its start answers late, not twice.
  if (!impl.rest.asking) ask(impl, on_woken);
  return G_SOURCE_CONTINUE;
}

gboolean on_limit(gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  impl.rest.limit = 0;
  g_printerr("zelvo: the page did not say it was ready; showing it anyway\n");
  show_live(impl);
  return G_SOURCE_REMOVE;
}

void ask(Impl& impl, GAsyncReadyCallback answer) {
  auto& rest = impl.rest;
  cancel(rest.asking);
  if (!impl.view) return;
  rest.asking.reset(g_cancellable_new());
  rest.asked_us = g_get_monotonic_time();
  webkit_web_view_evaluate_javascript(impl.view, kAskReady, -1, "zelvo-watch", nullptr,
                                      rest.asking.get(), answer, &impl);
}

void tell_shown(Impl& impl) {
  if (!impl.window || impl.closed) return;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(impl.window));
  const bool shown = gtk_widget_get_visible(GTK_WIDGET(impl.window)) && gw &&
                     !(gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
  auto& rest = impl.rest;
  if (shown == rest.shown) return;
  rest.shown = shown;
  if (!shown && rest.phase == Phase::awake) take_picture(impl);
  if (shown && rest.phase == Phase::awake) clear_picture(rest);
  if (rest.on_shown) rest.on_shown(shown);
}

gboolean on_map_change(GtkWidget*, GdkEvent*, gpointer data) {
  tell_shown(*static_cast<Impl*>(data));
  return FALSE;
}

void on_mapping(GtkWidget*, gpointer data) { tell_shown(*static_cast<Impl*>(data)); }

}  // namespace

Rest::~Rest() {
  if (again) g_source_remove(again);
  if (poll) g_source_remove(poll);
  if (limit) g_source_remove(limit);
  if (asking) g_cancellable_cancel(asking.get());
  if (snapping) g_cancellable_cancel(snapping.get());
}

void attach_rest(Impl& impl, std::function<void(bool)> on_shown) {
  auto& rest = impl.rest;
  rest.on_shown = std::move(on_shown);
  GtkWidget* win = GTK_WIDGET(impl.window);
  GtkWidget* stack = impl.recovery.stack;
  // window > overlay > (stack, picture): the stack moves into the overlay.
  GtkWidget* overlay = gtk_overlay_new();
  g_object_ref(stack);
  gtk_container_remove(GTK_CONTAINER(win), stack);
  gtk_container_add(GTK_CONTAINER(overlay), stack);
  g_object_unref(stack);
  rest.picture = gtk_image_new();
  gtk_widget_set_halign(rest.picture, GTK_ALIGN_START);
  gtk_widget_set_valign(rest.picture, GTK_ALIGN_START);
  gtk_widget_set_no_show_all(rest.picture, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), rest.picture);
  gtk_container_add(GTK_CONTAINER(win), overlay);
  gtk_widget_show(overlay);
  g_signal_connect(win, "map", G_CALLBACK(on_mapping), &impl);
  g_signal_connect(win, "unmap", G_CALLBACK(on_mapping), &impl);
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_map_change), &impl);
}

void rest_page(Impl& impl) {
  auto& rest = impl.rest;
  if (impl.closed || !impl.view) return;
  // Hidden again before the woken page was ready: it is live, and may rest anew.
  if (rest.phase == Phase::waking) show_live(impl);
  if (rest.phase != Phase::awake) return;
  // A page that is not up (a crash, the stand-in) has nothing to give back.
  if (!page_shown(impl)) return;
  rest.phase = Phase::asking;
  rest.said_waiting = false;
  ask(impl, on_may_rest);
}

void wake_page(Impl& impl) {
  auto& rest = impl.rest;
  if (rest.phase == Phase::asking) {
    rest.go_when_pictured = false;
    drop(rest.again);
    cancel(rest.asking);
    rest.phase = Phase::awake;
    clear_picture(rest);
    return;
  }
  if (rest.phase != Phase::resting || impl.closed || !impl.view) return;
  rest.phase = Phase::waking;
  rest.readies = 0;
  rest.longest_us = 0;
  rest.woke_us = g_get_monotonic_time();
  // The address holds only what the screen shows (tab, game, plan): no secret.
  g_printerr("zelvo: the page wakes at %s\n", rest.uri.c_str());
  webkit_web_view_load_uri(impl.view, rest.uri.c_str());
  rest.poll = g_timeout_add(kPollMs, on_poll, &impl);
  rest.limit = g_timeout_add(kWakeMs, on_limit, &impl);
}

bool page_at_rest(const Impl& impl) {
  return impl.rest.phase == Phase::resting || impl.rest.phase == Phase::waking;
}

void rest_interrupted(Impl& impl) {
  auto& rest = impl.rest;
  if (rest.phase == Phase::awake) return;
  rest.go_when_pictured = false;
  drop(rest.again);
  drop(rest.poll);
  drop(rest.limit);
  cancel(rest.asking);
  rest.phase = Phase::awake;
  clear_picture(rest);
}

}  // namespace zelvo::gtk
