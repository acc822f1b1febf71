// The floor of any bridge on WebKitGTK: a bare web view whose script message handler
// with reply answers at once, with no JSON and no dispatch. bench/bridge.mjs drives
// it through WebKitWebDriver (--automation) exactly as it drives the host, and reads
// the arrival time of every message from the file named by ZELVO_BRIDGE_TRACE.
// JSC keeps one-character strings ready made, so the bare floor's "x" and "1" cost
// less than any longer text would.
// Figures only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Arrival times wait in memory and reach the file in batches, so most messages cost no file write.
// With 600 messages, on_call flushes at 256 and 512, and main writes the last 88 after the loop
// ends.
struct Trace {
  std::FILE* file = nullptr;
  std::vector<gint64> pending;
  void flush() {
    if (file) {
      for (gint64 t : pending) std::fprintf(file, "%ld\n", static_cast<long>(t));
      std::fflush(file);
    }
    pending.clear();
  }
};
Trace trace;
// Set in main before gtk_main runs; on_create_view hands this same view to the automation session.
WebKitWebView* view = nullptr;

// BRIDGE_FLOOR_SHAPED: the message is read as text and answered with a text of the
// bridge's answer's size, as any bridge must: what WebKitGTK's path costs for
// messages of that shape, before any JSON or dispatch.
const bool shaped = g_getenv("BRIDGE_FLOOR_SHAPED") != nullptr;

gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  if (trace.file) {
    trace.pending.push_back(g_get_monotonic_time());
    if (trace.pending.size() == 256) trace.flush();
  }
  if (shaped && jsc_value_is_string(value)) g_free(jsc_value_to_string(value));
  g_autoptr(JSCValue) answer =
      jsc_value_new_string(jsc_value_get_context(value), shaped ? "{\"ok\":false}" : "1");
  webkit_script_message_reply_return_value(reply, answer);
  return TRUE;
}

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) { return view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bridge_floor");
  // The driver matches requested capabilities against this information, and it has an effect only
  // while the session is being set up, hence inside this handler.
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  if (const char* path = g_getenv("ZELVO_BRIDGE_TRACE")) trace.file = std::fopen(path, "a");

  WebKitWebContext* context = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::floor", G_CALLBACK(on_call), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "floor", nullptr);

  // The host's compositing setting, told by the same switch the host sets: the two
  // programs are compared in one mode.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(
      settings, g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE")
                    ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                    : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bridge_floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 620);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "user-content-manager", ucm, "settings", settings,
                                      "is-controlled-by-automation", automation, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  webkit_web_view_load_html(view, "<!doctype html><html><body></body></html>", "http://127.0.0.1/");
  gtk_widget_show_all(window);
  gtk_main();
  trace.flush();
  if (trace.file) std::fclose(trace.file);
  g_object_unref(context);
  return 0;
}
