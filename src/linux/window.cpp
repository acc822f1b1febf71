/*
 * Builds a GTK window around a web view that is already loading, and turns calls on the window
 * object into GTK calls. State sits in Impl, whose address is the data pointer of the signal
 * handlers, so it must stay put while they are connected. Impl's window pointer is null once GTK
 * has destroyed the window, and the methods that act on the window test it first. Closing starts
 * either from GTK's destroy signal or from close(); both end in close(), which hands on the closed
 * callback at most once.
 */
#include <gdk/gdk.h>

#include <cstdio>

#include "linux/window_impl.hpp"

namespace zelvo::gtk {

namespace {

// The stream reads the bytes in place, without a copy, which is enough because decoding ends
// before the return. Gives null for empty or undecodable data, otherwise a reference the caller
// must release.
GdkPixbuf* pixbuf_from_png(std::span<const std::uint8_t> png) {
  if (png.empty()) return nullptr;
  g_autoptr(GInputStream) in = g_memory_input_stream_new_from_data(png.data(), png.size(), nullptr);
  return gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
}

// FALSE lets GTK go on to its default, destroying the window, which then runs on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) { return FALSE; }

// The pointers are cleared first, so a closed callback that calls back into the window finds it
// gone. If close() ran earlier, the flag is already set and the owner is not told again.
void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<MainWindow::Impl*>(data);
  impl->window = nullptr;
  impl->view = nullptr;
  if (!impl->closed) {
    impl->closed = true;
    impl->owner->close();
  }
}

}  // namespace

MainWindow::MainWindow(Key) : impl_(std::make_unique<Impl>()) { impl_->owner = this; }

MainWindow::~MainWindow() {
  if (impl_->window) {
    // Without this, destroying the window would run on_destroy and report a close from inside the
    // destructor.
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(GTK_WIDGET(impl_->window));
  }
}

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(WindowSpec wc,
                                                                           WebViewSpec vc) {
  auto w = std::make_unique<MainWindow>(Key{});
  auto& impl = *w->impl_;
  impl.config = std::move(vc);
  w->on_closed_ = std::move(wc.on_closed);

  // Read when the window is realised: the X11 class is (prgname, program class), and
  // the Wayland app id the prgname.
  if (!wc.app_id.empty()) {
    g_set_prgname(wc.app_id.c_str());
    gdk_set_program_class(wc.app_id.c_str());
  }
  // The page first: its web process takes longer to start than anything else here,
  // so it starts before the window is built around the view.
  if (auto r = create_web_view(impl); !r) return std::unexpected(r.error());
  // Ours until the window holds it, so a failure below lets it go.
  handles::GObject<WebKitWebView> view(WEBKIT_WEB_VIEW(g_object_ref_sink(impl.view)));
  // Takes 0xRRGGBB apart into fractions: 0x336699 gives 51, 102 and 153, so 0.2, 0.4 and 0.6,
  // fully opaque.
  GdkRGBA bg{((wc.background_rgb >> 16) & 0xFF) / 255.0, ((wc.background_rgb >> 8) & 0xFF) / 255.0,
             (wc.background_rgb & 0xFF) / 255.0, 1.0};
  webkit_web_view_set_background_color(impl.view, &bg);
  watch_view(impl);
  webkit_web_view_load_uri(impl.view, impl.config.start_url.c_str());
  start_warmup(impl);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!win) {
    // The local handle drops the view on return, so the plain pointer must not outlive it.
    impl.view = nullptr;
    return std::unexpected(std::string("the main window could not be created"));
  }
  impl.window = GTK_WINDOW(win);
  gtk_window_set_title(impl.window, wc.title.c_str());
  gtk_window_set_decorated(impl.window, wc.decorations);
  gtk_window_set_resizable(impl.window, wc.resizable);
  gtk_window_set_default_size(impl.window, wc.size.width, wc.size.height);
  gtk_window_set_position(impl.window, GTK_WIN_POS_CENTER);
  gtk_window_set_focus_on_map(impl.window, wc.focused);
  gtk_window_set_type_hint(impl.window, GDK_WINDOW_TYPE_HINT_NORMAL);
  // GTK sizes a window that is not resizable by its size request, not its default size, so both
  // are set. For a resizable one the request is also a lower limit.
  gtk_widget_set_size_request(win, wc.size.width, wc.size.height);

  // The window paints the brand background itself, so nothing white ever shows.
  char css[96];
  // The mask and the zero padding keep exactly six digits: 0x1A becomes #00001A.
  std::snprintf(css, sizeof css, "window { background-color: #%06X; }",
                wc.background_rgb & 0xFFFFFF);
  g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  if (handles::GObject<GdkPixbuf> icon{pixbuf_from_png(wc.icon_png)})
    gtk_window_set_icon(impl.window, icon.get());

  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), &impl);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), &impl);

  attach_view(impl);
  attach_rest(impl, std::move(wc.on_shown));
  // Realising creates the GdkWindow without putting it on screen.
  gtk_widget_realize(win);
  return w;
}

bool MainWindow::is_visible() {
  return impl_->window && gtk_widget_get_visible(GTK_WIDGET(impl_->window));
}

bool MainWindow::is_minimized() {
  if (!impl_->window) return false;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(impl_->window));
  return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
}

bool MainWindow::is_focused() {
  if (!impl_->window) return false;
  // GTK reports the focus lost while the F3 grab is active; the X server does not.
  if (auto x = has_input_focus(gtk_widget_get_window(GTK_WIDGET(impl_->window)))) return *x;
  return gtk_window_is_active(impl_->window);
}

bool MainWindow::hide() {
  if (!impl_->window) return false;
  gtk_widget_hide(GTK_WIDGET(impl_->window));
  return true;
}

bool MainWindow::show() {
  if (!impl_->window) return false;
  gtk_widget_show(GTK_WIDGET(impl_->window));
  return true;
}

bool MainWindow::minimize() {
  if (!impl_->window) return false;
  gtk_window_iconify(impl_->window);
  return true;
}

bool MainWindow::unminimize() {
  if (!impl_->window) return false;
  gtk_window_deiconify(impl_->window);
  return true;
}

namespace {
// GTK keeps one set of geometry hints, so both bounds are applied together from what
// was last asked for each.
bool apply_bounds(MainWindow::Impl& impl) {
  if (!impl.window) return false;
  GdkGeometry g{};
  // GTK reads only the fields whose bit is set, so an unset bound stays absent instead of becoming
  // 0. After a minimum of 400x300 and then a maximum of 800x600, the second call sends both pairs
  // with both bits.
  int mask = 0;
  if (impl.min_size) {
    g.min_width = impl.min_size->width;
    g.min_height = impl.min_size->height;
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (impl.max_size) {
    g.max_width = impl.max_size->width;
    g.max_height = impl.max_size->height;
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(impl.window, nullptr, &g, static_cast<GdkWindowHints>(mask));
  return true;
}
}  // namespace

bool MainWindow::set_min_size(Size s) {
  impl_->min_size = s;
  return apply_bounds(*impl_);
}

bool MainWindow::set_max_size(Size s) {
  impl_->max_size = s;
  return apply_bounds(*impl_);
}

bool MainWindow::set_size(Size s) {
  if (!impl_->window) return false;
  gtk_window_resize(impl_->window, s.width, s.height);
  return true;
}

bool MainWindow::focus() {
  if (!impl_->window) return false;
  // The token must be in place before the window is presented. It serves one activation, so later
  // calls go without it.
  if (!impl_->activation_token.empty()) {
    gtk_window_set_startup_id(impl_->window, impl_->activation_token.c_str());
    impl_->activation_token.clear();
  }
  gtk_window_present(impl_->window);
  if (impl_->view) gtk_widget_grab_focus(GTK_WIDGET(impl_->view));
  return true;
}

// Only hides the window; the GTK object lives on until the destructor. When called from
// on_destroy, the window is already null and just the callback is left to run.
bool MainWindow::close() {
  if (impl_->window && !impl_->closed) {
    impl_->closed = true;
    gtk_widget_hide(GTK_WIDGET(impl_->window));
  }
  impl_->closed = true;
  if (on_closed_) {
    // Emptied before the call, so a close() made from within the callback finds nothing to run.
    // The local copy keeps the callable alive meanwhile, and no member is read after it.
    auto fn = std::move(on_closed_);
    on_closed_ = nullptr;
    fn();
  }
  return true;
}

bool MainWindow::start_dragging() {
  if (!impl_->window || !impl_->pressed) return false;
  const auto p = *impl_->pressed;
  // One press starts one drag: the window manager takes over the pointer, so the view may never
  // see the release that would clear this. A second call without a new press returns false.
  impl_->pressed.reset();
  gtk_window_begin_move_drag(impl_->window, static_cast<gint>(p.button), p.root_x, p.root_y,
                             p.time);
  return true;
}

bool MainWindow::toggle_maximize() {
  // Neither resizable nor maximisable: the size stays fixed.
  return impl_->window != nullptr;
}

// Held until the next focus() on a live window; a newer token replaces an unused one.
void MainWindow::set_activation_token(std::string token) {
  impl_->activation_token = std::move(token);
}

void MainWindow::rest() { rest_page(*impl_); }

void MainWindow::wake() { wake_page(*impl_); }

}  // namespace zelvo::gtk
