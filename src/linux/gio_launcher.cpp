#include "linux/gio_launcher.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <memory>

namespace zelvo::gio {
namespace {

using Done = std::function<void(opener::Opened)>;

void launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    (*done)({});
    return;
  }
  (*done)(std::unexpected(std::string("failed to open url: ") +
                          (error ? error->message : "no handler for it")));
}

}  // namespace

void Launcher::launch(const std::string& uri, std::function<void(opener::Opened)> done) {
  // A GDK launch context passes the startup notification or activation token, so the
  // browser may come to the front.
  g_autoptr(GAppLaunchContext) context = nullptr;
  if (GdkDisplay* display = gdk_display_get_default())
    context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
  auto owned = std::make_unique<Done>(std::move(done));
  g_app_info_launch_default_for_uri_async(uri.c_str(), context, nullptr, &launched,
                                          owned.release());
}

}  // namespace zelvo::gio
