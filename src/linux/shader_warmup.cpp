#include "linux/shader_warmup.hpp"

#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "files/files.hpp"
#include "linux/window_impl.hpp"

namespace zelvo::gtk {

namespace {

bool mesa_true(const char* v) {
  if (!v) return false;
  return g_ascii_strcasecmp(v, "1") == 0 || g_ascii_strcasecmp(v, "true") == 0 ||
         g_ascii_strcasecmp(v, "yes") == 0;
}

// FNV-1a, 64 bits: the same text gives the same key in every build.
std::uint64_t fnv(std::string_view text, std::uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

constexpr const char* kMarker = "shader-warm-up";
constexpr const char* kPending =
    "Object.defineProperty(window,'__ZELVO_WARMUP__',{value:'pending',writable:true});";
constexpr const char* kRelease =
    "window.__ZELVO_WARMUP__='over';window.dispatchEvent(new Event('zelvo:shaders-warm'));";

std::optional<std::string> read_marker(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

WarmupSetting warmup_setting(const char* value, bool test_build) {
  std::string_view v = value ? value : "";
  if (v == "never") return WarmupSetting::never;
  if (v == "always") return WarmupSetting::always;
  if (test_build && v == "stall") return WarmupSetting::stall;
  if (test_build && v == "crash") return WarmupSetting::crash;
  return WarmupSetting::automatic;
}

bool mesa_cache_off(const char* shader_cache_disable, const char* glsl_cache_disable) {
  return mesa_true(shader_cache_disable) || mesa_true(glsl_cache_disable);
}

std::string warmup_key(assets::Table table, std::string_view engine, std::string_view driver) {
  std::uint64_t h = fnv(engine);
  h = fnv(driver, h);
  for (const auto& e : table) {
    h = fnv(e.path, h);
    h = fnv(std::to_string(e.size), h);
  }
  char hex[17];
  g_snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string(hex) + '\n';
}

std::string loaded_driver() {
  // Only what the probe itself loads, so that every start sees the same set: Mesa's EGL
  // and its dispatch table, which come with the driver's version, and the software
  // driver beside them, looked up by its place rather than by whether it is loaded yet.
  std::vector<std::filesystem::path> files;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        std::string_view name = info->dlpi_name ? info->dlpi_name : "";
        std::error_code ec;
        auto path = std::filesystem::canonical(std::string(name), ec);
        if (!ec && (name.contains("libEGL_mesa") || name.contains("libglapi")))
          static_cast<std::vector<std::filesystem::path>*>(data)->push_back(std::move(path));
        return 0;
      },
      &files);
  for (std::size_t i = 0, n = files.size(); i < n; ++i)
    files.push_back(files[i].parent_path() / "dri" / "swrast_dri.so");
  std::ranges::sort(files);
  files.erase(std::unique(files.begin(), files.end()), files.end());
  std::string out;
  for (const auto& f : files) {
    struct stat st {};
    if (stat(f.c_str(), &st) == 0)
      out += f.string() + ' ' + std::to_string(st.st_size) + ' ' +
             std::to_string(st.st_mtim.tv_sec) + '\n';
  }
  return out;
}

bool needs_warmup(GlKind gl, WarmupSetting setting, bool cache_off, std::string_view key,
                  const std::optional<std::string>& marker) {
  if (setting == WarmupSetting::never || gl != GlKind::software || cache_off) return false;
  if (setting != WarmupSetting::automatic) return true;
  return !marker || *marker != key;
}

ShaderWarmup::ShaderWarmup(assets::Table table, std::string content_policy,
                           const std::string& scheme, const std::string& url, WarmupSetting setting,
                           Over over)
    : table_(table),
      content_policy_(std::move(content_policy)),
      url_(setting == WarmupSetting::stall ? "about:blank" : url),
      over_(std::move(over)) {
  // A context of its own is a web process of its own, and an ephemeral one touches
  // nothing of the profile. No bridge: no message handler, no start-up script but the
  // one that makes its GL context the same as the visible page's.
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new_ephemeral();
  context_.reset(webkit_web_context_new_with_website_data_manager(data));
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  g_autoptr(WebKitUserContentManager) ucm = webkit_user_content_manager_new();
  g_autoptr(WebKitUserScript) gl =
      webkit_user_script_new("Object.defineProperty(window,'__ZELVO_GL__',{value:'software'});",
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, gl);
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "user-content-manager", ucm, "settings", settings, nullptr));
  // Shown, but off the screen: a page in no shown window counts as hidden and its
  // timers slow down.
  window_.reset(GTK_WIDGET(g_object_ref_sink(gtk_offscreen_window_new())));
  gtk_window_set_default_size(GTK_WINDOW(window_.get()), 64, 64);
  gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_));
  gtk_widget_show_all(window_.get());
  g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  // The one page it loads is ours; nothing else ever loads there, nor opens a window.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  limit_ = g_timeout_add(
      kLimitMs,
      [](gpointer self) {
        static_cast<ShaderWarmup*>(self)->limit_ = 0;
        static_cast<ShaderWarmup*>(self)->finish(false);
        return G_SOURCE_REMOVE;
      },
      this);
  // The stalled page is one that never answers; the crash ends the process as it starts.
  webkit_web_view_load_uri(view_, url_.c_str());
  if (setting == WarmupSetting::crash) webkit_web_view_terminate_web_process(view_);
}

ShaderWarmup::~ShaderWarmup() {
  if (limit_) g_source_remove(limit_);
  if (ending_) g_source_remove(ending_);
  end();
}

void ShaderWarmup::serve(WebKitURISchemeRequest* request, gpointer self) {
  auto& w = *static_cast<ShaderWarmup*>(self);
  answer_asset(request, w.table_, w.content_policy_);
}

void ShaderWarmup::on_title(WebKitWebView* view, GParamSpec*, gpointer self) {
  std::string_view title = webkit_web_view_get_title(view) ? webkit_web_view_get_title(view) : "";
  if (title == "zelvo-warm:done")
    static_cast<ShaderWarmup*>(self)->finish(true);
  else if (title == "zelvo-warm:failed")
    static_cast<ShaderWarmup*>(self)->finish(false);
}

void ShaderWarmup::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  static_cast<ShaderWarmup*>(self)->finish(false);
}

gboolean ShaderWarmup::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                      gpointer self) {
  static_cast<ShaderWarmup*>(self)->finish(false);
  return TRUE;
}

gboolean ShaderWarmup::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  const auto& url = static_cast<ShaderWarmup*>(self)->url_;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && url == uri)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

void ShaderWarmup::finish(bool drew) {
  if (!over_) return;
  auto over = std::move(over_);
  over_ = nullptr;
  if (limit_) g_source_remove(limit_);
  limit_ = 0;
  over(drew);
  // Not inside the view's own signal: the view goes from the main loop, right after.
  ending_ = g_idle_add(
      [](gpointer self) {
        static_cast<ShaderWarmup*>(self)->ending_ = 0;
        static_cast<ShaderWarmup*>(self)->end();
        return G_SOURCE_REMOVE;
      },
      this);
}

void ShaderWarmup::end() {
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(view_, this);
  // Its work is done (or given up): the process goes now, not when WebKit gets to it.
  webkit_web_view_terminate_web_process(view_);
  gtk_widget_destroy(window_.get());
  window_.reset();
  view_ = nullptr;
  context_.reset();
}

// ---- The hooks of the main window and its web view ----

void hold_first_draw(MainWindow::Impl& impl, WebKitUserContentManager* ucm) {
  const auto& c = impl.config;
#ifdef ZELVO_TEST_BUILD
  constexpr bool test_build = true;
#else
  constexpr bool test_build = false;
#endif
  const auto setting = warmup_setting(g_getenv("ZELVO_SHADER_WARMUP"), test_build);
  // Only the application's own scheme serves the page the warm-up draws.
  if (c.cache_dir.empty() || !g_str_has_prefix(c.app_origin.c_str(), (c.scheme + "://").c_str()))
    return;
  if (setting == WarmupSetting::never || probed_gl() != GlKind::software) return;
  char engine[48];
  g_snprintf(engine, sizeof engine, "%u.%u.%u", webkit_get_major_version(),
             webkit_get_minor_version(), webkit_get_micro_version());
  std::string key = warmup_key(c.assets, engine, loaded_driver());
  const auto marker = read_marker(std::filesystem::path(c.cache_dir) / kMarker);
  if (!needs_warmup(GlKind::software, setting,
                    mesa_cache_off(g_getenv("MESA_SHADER_CACHE_DISABLE"),
                                   g_getenv("MESA_GLSL_CACHE_DISABLE")),
                    key, marker))
    return;
  impl.warm.key = std::move(key);
  impl.warm.setting = setting;
  impl.warm.hold.reset(webkit_user_script_new(kPending, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                              nullptr));
  webkit_user_content_manager_add_script(ucm, impl.warm.hold.get());
}

namespace {
// The warm-up is over, whichever way: the page's stage draws now, later loads do not
// wait, and the marker says this key was tried (a warm-up that failed would most likely
// fail again, and the page has drawn its toys anyway).
void release_first_draw(MainWindow::Impl& impl) {
  if (impl.view && impl.warm.hold) {
    webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(impl.view),
                                              impl.warm.hold.get());
    if (impl.shows_app)
      webkit_web_view_evaluate_javascript(impl.view, kRelease, -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  }
  impl.warm.hold.reset();
  if (impl.warm.key.empty()) return;
  (void)files::write_atomic(std::filesystem::path(impl.config.cache_dir) / kMarker, impl.warm.key,
                            files::Mode::owner_only);
}
}  // namespace

namespace {
// The hidden view starts once the page has loaded: its process, its page and the assets
// it asks the host for would otherwise come in the way of the page's first picture.
void on_page_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& impl = *static_cast<MainWindow::Impl*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_page_loaded), data);
  if (!impl.warm.hold || impl.warm.run) return;
  const auto& c = impl.config;
  impl.warm.run = std::make_unique<ShaderWarmup>(
      c.assets, c.content_policy, c.scheme, c.app_origin + "/index.html?shader-warm-up",
      impl.warm.setting, [&impl](bool) { release_first_draw(impl); });
}
}  // namespace

void start_warmup(MainWindow::Impl& impl) {
  if (impl.warm.hold && impl.view)
    g_signal_connect(impl.view, "load-changed", G_CALLBACK(on_page_loaded), &impl);
}

}  // namespace zelvo::gtk
