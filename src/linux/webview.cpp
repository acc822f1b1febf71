// The web view: serves the asset table on the custom scheme, injects the start-up
// scripts, carries bridge calls, and keeps every navigation inside the application.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "handles/handles.hpp"
#include "linux/gl_probe.hpp"
#include "linux/window_impl.hpp"

namespace zelvo::gtk {
namespace {

using Impl = MainWindow::Impl;

// Whether an address is of the application's own origin, read by the one URL parser
// the bridge's scopes use.
bool is_app_origin(const Impl& impl, const char* uri) {
  if (!uri) return false;
  auto o = bridge::origin_of(uri);
  return o && o == bridge::origin_of(impl.config.app_origin);
}

}  // namespace

void answer_asset(WebKitURISchemeRequest* request, assets::Table table,
                  std::string_view content_policy) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = assets::serve(table, path && *path ? path : "/");
  if (!served) {
    g_autoptr(GError) err =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    return;
  }
  auto body = std::make_unique<std::vector<std::uint8_t>>(std::move(served->body));
  const gsize size = body->size();
  const void* bytes = body->data();
  g_autoptr(GBytes) gbytes = g_bytes_new_with_free_func(
      bytes, size,
      [](gpointer p) {
        std::unique_ptr<std::vector<std::uint8_t>> owned(
            static_cast<std::vector<std::uint8_t>*>(p));
      },
      body.release());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(gbytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  // WebKit takes the bare type here; a parameter would make it an unknown type, which
  // nosniff then refuses for style sheets.
  std::string mime(served->mime.substr(0, served->mime.find(';')));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : assets::response_headers(*served, "/index.html", content_policy))
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  answer_asset(request, impl.config.assets, impl.config.content_policy);
}

// Holds what a reply needs and answers exactly once, even if the command drops it.
// Main thread only: it reaches commands inside a main-bound bridge::Reply.
struct PendingReply {
  handles::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  handles::GObject<JSCContext> context;
  bool done = false;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    if (!done) answer(std::unexpected(std::string(bridge::kDropped)));
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const bridge::Result& r) {
    // null and booleans (most commands' answers) travel as themselves: no text to
    // build here, nor to parse in the page.
    if (r && r->is_null()) return give(jsc_value_new_null(context.get()));
    if (r && r->is_boolean()) return give(jsc_value_new_boolean(context.get(), r->get<bool>()));
    // Invalid UTF-8 is replaced rather than thrown across the C callback.
    send(bridge::answer_text(r));
  }
  // A text of the bridge's own (an answer's envelope, a burst's answers, a pull's).
  void send(const std::string& text) { give(jsc_value_new_string(context.get(), text.c_str())); }

 private:
  // Returns `made` (taken) to the page, once.
  void give(JSCValue* made) {
    g_autoptr(JSCValue) value = made;
    if (done) return;
    done = true;
    webkit_script_message_reply_return_value(reply.get(), value);
  }
};

// Hands one call to the command handler; its answer comes to `deliver` on the main
// thread, whichever thread the command finishes or is let go on.
void start_call(Impl& impl, const std::string& cmd, const bridge::Json& args,
                bridge::Bursts::Deliver deliver) {
  auto reply = bridge::Reply::on_main(impl.config.main->poster(), std::move(deliver));
  try {
    impl.config.on_call(cmd, args, reply);
  } catch (const std::exception& e) {
    reply(std::unexpected(std::string("command failed: ") + e.what()));
  }
}

void on_uri(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  impl.shows_app = is_app_origin(impl, webkit_web_view_get_uri(view));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  if (impl.arrivals) impl.arrivals->mark();
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  auto refuse = [&](const bridge::Refusal& why) { pending->answer(std::unexpected(why.message)); };

  // Only the application's own top-level document may use the bridge: the key lives
  // in the bridge script's closure in the top frame, and the view must be showing
  // our origin.
  if (!impl.view || !impl.shows_app) return refuse(bridge::Refusal::foreign_document()), TRUE;
  if (!jsc_value_is_string(value)) return refuse(bridge::Refusal::malformed()), TRUE;
  g_autofree char* raw = jsc_value_to_string(value);
  const std::string_view text(raw ? raw : "");
  if (bridge::is_burst(text)) {
    auto burst = bridge::parse_burst(text);
    if (!burst) return refuse(burst.error()), TRUE;
    if (burst->key != impl.config.bridge_key)
      return refuse(bridge::Refusal::foreign_document()), TRUE;
    if (impl.arrivals)  // one arrival per call: the first was marked above
      for (std::size_t i = 1; i < burst->calls.size(); ++i) impl.arrivals->mark();
    impl.bursts.run(
        std::move(burst->calls),
        [&impl](const bridge::Call& call, bridge::Bursts::Deliver deliver) {
          start_call(impl, call.cmd, call.args, std::move(deliver));
        },
        [pending](std::string answers) { pending->send(answers); });
    return TRUE;
  }
  auto msg = bridge::parse_message(text);
  if (!msg) return refuse(msg.error()), TRUE;
  if (msg->key != impl.config.bridge_key) return refuse(bridge::Refusal::foreign_document()), TRUE;
  if (msg->cmd == bridge::kLatePull) {
    impl.bursts.pull([pending](std::string answers) { pending->send(answers); });
    return TRUE;
  }
  start_call(impl, msg->cmd, msg->args, [pending](bridge::Result r) { pending->answer(r); });
  return TRUE;
}

// A new document: late answers meant for the one before go nowhere. (The address alone
// also changes within one document.)
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->bursts.reset();
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  const bool ours = is_app_origin(impl, uri);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Another origin or a new window never loads here: it goes to the URL opener, whose
  // scope decides whether the user's browser sees it.
  webkit_policy_decision_ignore(decision);
  if (uri && impl.config.on_external && g_str_has_prefix(uri, "about:") == FALSE)
    impl.config.on_external(uri);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) {
  return static_cast<Impl*>(data)->config.developer_tools ? FALSE : TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto& impl = *static_cast<Impl*>(data);
  if (ev->type == GDK_BUTTON_PRESS)
    impl.pressed = PressedButton{ev->button, static_cast<gint>(ev->x_root),
                                 static_cast<gint>(ev->y_root), ev->time};
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<Impl*>(data)->pressed.reset();
  return FALSE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Zelvo");
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

ArrivalLog::ArrivalLog(const std::string& path)
    : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {
  pending_.reserve(256);
}

ArrivalLog::~ArrivalLog() { flush(); }

void ArrivalLog::mark() {
  pending_.push_back(g_get_monotonic_time());
  if (pending_.size() == 256) flush();
}

void ArrivalLog::flush() {
  std::string text;
  for (gint64 t : pending_) text += std::to_string(t) + '\n';
  pending_.clear();
  if (fd_ && !text.empty() && write(fd_.get(), text.data(), text.size()) < 0) fd_.reset();
}

std::expected<void, std::string> create_web_view(Impl& impl) {
  auto& c = impl.config;
  if (!c.bridge_trace.empty()) impl.arrivals = std::make_unique<ArrivalLog>(c.bridge_trace);
  g_autoptr(WebKitWebsiteDataManager) data =
      webkit_website_data_manager_new("base-data-directory", c.data_dir.c_str(),
                                      "base-cache-directory", c.cache_dir.c_str(), nullptr);
  impl.context.reset(webkit_web_context_new_with_website_data_manager(data));
  if (!impl.context) return std::unexpected(std::string("the web context could not be created"));
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
  std::string cookie_file = c.data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, c.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, c.scheme.c_str());
  webkit_web_context_register_uri_scheme(impl.context.get(), c.scheme.c_str(), serve_asset, &impl,
                                         nullptr);

  if (c.automation) {
    webkit_web_context_set_automation_allowed(impl.context.get(), TRUE);
    g_signal_connect(impl.context.get(), "automation-started", G_CALLBACK(on_automation_started),
                     &impl);
  }

  g_autoptr(WebKitUserContentManager) ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::zelvo", G_CALLBACK(on_message), &impl);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zelvo",
                                                                              nullptr))
    return std::unexpected(std::string("the command bridge could not be registered"));
  auto scripts = c.scripts;
  // The page's toys draw without multisampling on a software rasteriser, where it
  // halves their frame rate; a GPU keeps it.
  if (probed_gl() == GlKind::software)
    scripts.push_back("Object.defineProperty(window,'__ZELVO_GL__',{value:'software'});");
  for (const auto& src : scripts) {
    if (src.empty()) continue;
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
  }
  hold_first_draw(impl, ucm);

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, c.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  // WebGL keeps working without compositing; only the page's layers are painted on the CPU.
  webkit_settings_set_hardware_acceleration_policy(
      settings, choose_compositing() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                     : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  impl.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context.get(), "user-content-manager", ucm,
      "settings", settings, "is-controlled-by-automation", c.automation ? TRUE : FALSE, nullptr));
  if (!impl.view) return std::unexpected(std::string("the web view could not be created"));
  // The address changes before any script of the new document runs, so the bridge never
  // answers a document on a judgement made for the one before.
  g_signal_connect(impl.view, "notify::uri", G_CALLBACK(on_uri), &impl);
  g_signal_connect(impl.view, "load-changed", G_CALLBACK(on_load_changed), &impl);
  g_signal_connect(impl.view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(impl.view, "create", G_CALLBACK(on_create), &impl);
  g_signal_connect(impl.view, "context-menu", G_CALLBACK(on_context_menu), &impl);
  g_signal_connect(impl.view, "button-press-event", G_CALLBACK(on_button_press), &impl);
  g_signal_connect(impl.view, "button-release-event", G_CALLBACK(on_button_release), &impl);
  return {};
}

}  // namespace zelvo::gtk
