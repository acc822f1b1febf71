// Brings the page back after its web process died, and keeps the window alive
// meanwhile: a native stand-in (brand, one line, a button to try again, a close
// button) takes the web view's place until a reloaded page has finished loading.
// Reloads back off (0.5 s, 2 s, 10 s, then every 30 s) so a page that keeps dying
// never spins, and never stops trying. A web process that stops answering (a page
// stuck in a loop, a stopped process) gets the same stand-in after a few seconds;
// its "try again" starts a new web process. The stand-in speaks the page's language.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "linux/supervision.hpp"
#include "linux/window_impl.hpp"

namespace zelvo::gtk {
namespace {

using Impl = MainWindow::Impl;

constexpr std::array<guint, 4> kDelaysMs = {500, 2'000, 10'000, 30'000};
// A crash this long after the last reload starts a new streak.
constexpr gint64 kCalmUs = 60 * G_USEC_PER_SEC;
// How often the page is asked for an answer, and how long it may take to give one.
constexpr guint kWatchMs = 1'000;
// (A page compiling its WebGL shaders on a software renderer can be busy for seconds.)
constexpr gint64 kHungUs = 8 * G_USEC_PER_SEC;

bool system_french() {
  for (const char* const* l = g_get_language_names(); *l; ++l) {
    if (std::strcmp(*l, "C") == 0 || std::strcmp(*l, "POSIX") == 0) continue;
    return g_str_has_prefix(*l, "fr");
  }
  return false;
}

// The page's language once it has shown one, else the system's.
const char* tr(const Recovery& r, const char* fr, const char* en) {
  const bool french = r.lang.empty() ? system_french() : r.lang == "fr";
  return french ? fr : en;
}

enum class Why { crashed, hung };

void show_page(Impl& impl) {
  auto& r = impl.recovery;
  r.hung = false;
  if (!r.stack || !impl.view) return;
  gtk_stack_set_visible_child(GTK_STACK(r.stack), GTK_WIDGET(impl.view));
  gtk_widget_grab_focus(GTK_WIDGET(impl.view));
}

void show_fallback(Impl& impl, Why why) {
  auto& r = impl.recovery;
  if (!r.stack) return;
  r.hung = why == Why::hung;
  const char* line =
      why == Why::hung
          ? tr(r, "L\u2019affichage ne r\u00e9pond pas.", "The view is not answering.")
          : tr(r, "L\u2019affichage s\u2019est arr\u00eat\u00e9\u00a0; Zelvo le relance.",
               "The view stopped; Zelvo is starting it again.");
  gtk_label_set_text(GTK_LABEL(r.line), line);
  gtk_button_set_label(GTK_BUTTON(r.retry), tr(r, "R\u00e9essayer", "Try again"));
  gtk_widget_set_tooltip_text(r.close, tr(r, "Fermer", "Close"));
  g_printerr("zelvo: the stand-in shows: %s\n", line);
  gtk_stack_set_visible_child(GTK_STACK(r.stack), r.fallback);
  gtk_widget_grab_focus(r.retry);
}

// Drops the question in flight; its answer, if one still comes, is ignored.
void stop_asking(Recovery& r) {
  if (r.asking) g_cancellable_cancel(r.asking.get());
  r.asking.reset();
  r.asked_us = 0;
}

void reload(Impl& impl) {
  auto& r = impl.recovery;
  if (r.timer) {
    g_source_remove(r.timer);
    r.timer = 0;
  }
  if (!impl.view) return;
  stop_asking(r);
  // A page that does not answer cannot load another: its web process goes first
  // (ending it ourselves is no crash, see on_terminated).
  if (r.hung) webkit_web_view_terminate_web_process(impl.view);
  r.last_reload_us = g_get_monotonic_time();
  r.reloading = true;
  // The page that died may have been anywhere in our origin; start where a run starts.
  webkit_web_view_load_uri(impl.view, impl.config.start_url.c_str());
}

gboolean on_timer(gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  impl.recovery.timer = 0;
  reload(impl);
  return G_SOURCE_REMOVE;
}

void on_retry(GtkButton*, gpointer data) { reload(*static_cast<Impl*>(data)); }

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) err = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err);
  // A dropped question may outlive the window: touch nothing then.
  if (err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto& impl = *static_cast<Impl*>(data);
  auto& r = impl.recovery;
  r.asking.reset();
  r.asked_us = 0;
  if (value && jsc_value_is_string(value)) {
    g_autofree char* lang = jsc_value_to_string(value);
    if (lang && (std::strcmp(lang, "fr") == 0 || std::strcmp(lang, "en") == 0) && r.lang != lang) {
      r.lang = lang;
      g_printerr("zelvo: the page's language is %s\n", lang);
    }
  }
  if (r.hung && !err) {
    g_printerr("zelvo: the view answers again\n");
    show_page(impl);
  }
}

// Asks the page, in a script world of its own that the page never sees, for the
// language the user chose; a question left unanswered too long means the web process
// is stuck. Without a choice the page follows the system's language, as tr() does.
gboolean on_watch(gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  auto& r = impl.recovery;
  if (!impl.view || impl.closed || !r.loaded || page_at_rest(impl)) return G_SOURCE_CONTINUE;
  const bool page_shown = gtk_stack_get_visible_child(GTK_STACK(r.stack)) != r.fallback;
  if (r.asked_us) {
    if (page_shown && !r.reloading && g_get_monotonic_time() - r.asked_us > kHungUs) {
      g_printerr("zelvo: the view has not answered for %lld s\n",
                 static_cast<long long>(kHungUs / G_USEC_PER_SEC));
      show_fallback(impl, Why::hung);
    }
    return G_SOURCE_CONTINUE;
  }
  if (!page_shown && !r.hung) return G_SOURCE_CONTINUE;  // no page runs (a crash)
  r.asking.reset(g_cancellable_new());
  r.asked_us = g_get_monotonic_time();
  // The user's choice of language as the page stores it; the document's own lang
  // attribute reads "fr" until the page has started, so it is no witness.
  static constexpr const char* kAsk =
      "(() => { try { return localStorage.getItem('zelvo.lang') || ''; } catch { return ''; } })()";
  webkit_web_view_evaluate_javascript(impl.view, kAsk, -1, "zelvo-watch", nullptr, r.asking.get(),
                                      on_answer, &impl);
  return G_SOURCE_CONTINUE;
}

void on_close(GtkButton*, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  if (impl.owner) impl.owner->close();
}

gboolean on_header_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  if (ev->type != GDK_BUTTON_PRESS || ev->button != GDK_BUTTON_PRIMARY || !impl.window)
    return FALSE;
  gtk_window_begin_move_drag(impl.window, static_cast<gint>(ev->button),
                             static_cast<gint>(ev->x_root), static_cast<gint>(ev->y_root),
                             ev->time);
  return TRUE;
}

// The start is over once a page has loaded: its web process was set up and ran.
void tell_started(Recovery& r) {
  if (r.start_fd < 0) return;
  const char byte = 1;
  while (::write(r.start_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(r.start_fd);
  r.start_fd = -1;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  // A new document drops the old one's script worlds, and a question asked there
  // may never be answered: ask the new one.
  if (event == WEBKIT_LOAD_COMMITTED) stop_asking(impl.recovery);
  if (event == WEBKIT_LOAD_FINISHED) {
    impl.recovery.loaded = true;
    tell_started(impl.recovery);
  }
  if (event != WEBKIT_LOAD_FINISHED || !impl.recovery.reloading) return;
  impl.recovery.reloading = false;
  show_page(impl);
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  auto& r = impl.recovery;
  // Ending the web process ourselves (at close, or to let the page rest) is no crash.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || impl.closed) return;
  rest_interrupted(impl);
  const gint64 now = g_get_monotonic_time();
  if (r.last_reload_us && now - r.last_reload_us > kCalmUs) r.streak = 0;
  const guint delay = kDelaysMs[std::min<std::size_t>(r.streak, kDelaysMs.size() - 1)];
  ++r.streak;
  r.reloading = false;
  stop_asking(r);
  g_printerr("zelvo: the web process %s; reloading in %g s\n",
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory",
             delay / 1000.0);
  show_fallback(impl, Why::crashed);
  if (r.timer) g_source_remove(r.timer);
  r.timer = g_timeout_add(delay, on_timer, &impl);
}

GtkWidget* label(const char* text, const char* css_class) {
  GtkWidget* l = gtk_label_new(text);
  gtk_style_context_add_class(gtk_widget_get_style_context(l), css_class);
  gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
  gtk_label_set_justify(GTK_LABEL(l), GTK_JUSTIFY_CENTER);
  return l;
}

// The stand-in: a header to drag the window by, with the close button at its right
// end where the page's title bar has it, and the brand, one line and "try again".
GtkWidget* build_fallback(Impl& impl) {
  static const char* css =
      ".zelvo-fallback { background-color: #08080B; color: #F4F4F8; }"
      ".zelvo-brand { font-size: 28px; font-weight: 800; color: #FFFFFF; }"
      ".zelvo-line { font-size: 15px; color: #9A9AAB; }"
      ".zelvo-close { min-width: 40px; min-height: 40px; padding: 0; border: none;"
      "  background: none; box-shadow: none; color: #9A9AAB; font-size: 18px; }"
      ".zelvo-close:hover { background-color: #F06A6A; color: #FFFFFF; }"
      ".zelvo-retry { padding: 8px 20px; border-radius: 10px; border: none; box-shadow: none;"
      "  background-image: none; background-color: #7765FF; color: #FFFFFF; font-weight: 700; }"
      ".zelvo-retry:focus { outline: 2px solid #FFFFFF; outline-offset: 2px; }";
  g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(root), "zelvo-fallback");

  GtkWidget* header = gtk_event_box_new();
  gtk_widget_add_events(header, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(header, "button-press-event", G_CALLBACK(on_header_press), &impl);
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_size_request(bar, -1, 40);
  GtkWidget* close = impl.recovery.close = gtk_button_new_with_label("\u2715");
  gtk_style_context_add_class(gtk_widget_get_style_context(close), "zelvo-close");
  gtk_widget_set_can_focus(close, FALSE);
  g_signal_connect(close, "clicked", G_CALLBACK(on_close), &impl);
  gtk_box_pack_end(GTK_BOX(bar), close, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(header), bar);
  gtk_box_pack_start(GTK_BOX(root), header, FALSE, FALSE, 0);

  GtkWidget* middle = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
  gtk_widget_set_valign(middle, GTK_ALIGN_CENTER);
  gtk_widget_set_halign(middle, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(middle), label("Zelvo", "zelvo-brand"), FALSE, FALSE, 0);
  // The texts are set each time the stand-in shows, in the language of that moment.
  impl.recovery.line = label("", "zelvo-line");
  gtk_box_pack_start(GTK_BOX(middle), impl.recovery.line, FALSE, FALSE, 0);
  impl.recovery.retry = gtk_button_new_with_label("");
  gtk_style_context_add_class(gtk_widget_get_style_context(impl.recovery.retry), "zelvo-retry");
  gtk_widget_set_halign(impl.recovery.retry, GTK_ALIGN_CENTER);
  g_signal_connect(impl.recovery.retry, "clicked", G_CALLBACK(on_retry), &impl);
  gtk_box_pack_start(GTK_BOX(middle), impl.recovery.retry, FALSE, FALSE, 6);
  gtk_box_pack_start(GTK_BOX(root), middle, TRUE, TRUE, 0);
  // Balances the header so the middle sits in the middle of the window.
  GtkWidget* foot = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_size_request(foot, -1, 40);
  gtk_box_pack_end(GTK_BOX(root), foot, FALSE, FALSE, 0);
  gtk_widget_show_all(root);
  return root;
}

}  // namespace

Recovery::~Recovery() {
  if (timer) g_source_remove(timer);
  if (watch) g_source_remove(watch);
  if (asking) g_cancellable_cancel(asking.get());
  if (start_fd >= 0) ::close(start_fd);
}

void watch_view(Impl& impl) {
  auto& r = impl.recovery;
  if (const char* fd = g_getenv(supervision::kStartFd)) {
    char* end = nullptr;
    const long n = std::strtol(fd, &end, 10);
    if (end && *end == '\0' && n > 2 && ::fcntl(static_cast<int>(n), F_SETFD, FD_CLOEXEC) == 0)
      r.start_fd = static_cast<int>(n);
    g_unsetenv(supervision::kStartFd);
  }
  if (g_getenv(supervision::kSafeMode))
    g_printerr("zelvo: running in safe mode, without accelerated compositing\n");
  g_signal_connect(impl.view, "web-process-terminated", G_CALLBACK(on_terminated), &impl);
  g_signal_connect(impl.view, "load-changed", G_CALLBACK(on_load_changed), &impl);
}

void attach_view(Impl& impl) {
  auto& r = impl.recovery;
  r.stack = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(r.stack), GTK_STACK_TRANSITION_TYPE_NONE);
  gtk_stack_add_named(GTK_STACK(r.stack), GTK_WIDGET(impl.view), "page");
  r.fallback = build_fallback(impl);
  gtk_stack_add_named(GTK_STACK(r.stack), r.fallback, "fallback");
  gtk_widget_show(GTK_WIDGET(impl.view));
  gtk_stack_set_visible_child(GTK_STACK(r.stack), GTK_WIDGET(impl.view));
  gtk_container_add(GTK_CONTAINER(impl.window), r.stack);
  gtk_widget_show(r.stack);
  r.watch = g_timeout_add(kWatchMs, on_watch, &impl);
}

}  // namespace zelvo::gtk
