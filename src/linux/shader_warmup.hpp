// The first start's shader warm-up on software GL. The toys' one program takes llvmpipe
// about 200 ms to compile, inside a single draw call on the page's thread; Mesa keeps it
// in its on-disk cache afterwards. On a first start the host draws the toys once in a
// hidden web view with a web process of its own, while the visible page's stage waits
// for it (at most a second or so), and then ends that view and its process.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "assets/assets.hpp"
#include "handles/handles.hpp"
#include "linux/gl_probe.hpp"

namespace zelvo::gtk {

// ZELVO_SHADER_WARMUP: unset follows the first-start rule, "never" turns it off, "always"
// runs it on every start; test builds also take "stall" (a page that never answers) and
// "crash" (its web process ends at once), to show that the toys come anyway.
enum class WarmupSetting { automatic, never, always, stall, crash };
WarmupSetting warmup_setting(const char* value, bool test_build);

// Whether Mesa's variables turn its shader cache off (then a warm-up fills nothing).
bool mesa_cache_off(const char* shader_cache_disable, const char* glsl_cache_disable);

// What a warm-up is good for: the document's files (their names change with their
// contents), the web engine that translates the page's shaders, and the identity of the
// GL libraries loaded (path, size, time) that compile them.
std::string warmup_key(assets::Table table, std::string_view engine, std::string_view driver);
// The GL driver's libraries this process has loaded, as "path size mtime" lines.
std::string loaded_driver();

// A warm-up runs on software GL only, when the cache works, and when the marker left by
// the last one does not hold this start's key (a GPU compiles in its own driver thread
// or process, and the page never waits for it there).
bool needs_warmup(GlKind gl, WarmupSetting setting, bool cache_off, std::string_view key,
                  const std::optional<std::string>& marker);

// The hidden view. `over` is called once on the main thread: true when the toys were
// drawn, false when the page failed, its process ended or the time limit passed. The view
// and its web process are ended right after that, and by the destructor in any case.
class ShaderWarmup {
 public:
  using Over = std::function<void(bool drew)>;
  ShaderWarmup(assets::Table table, std::string content_policy, const std::string& scheme,
               const std::string& url, WarmupSetting setting, Over over);
  ~ShaderWarmup();
  ShaderWarmup(const ShaderWarmup&) = delete;
  ShaderWarmup& operator=(const ShaderWarmup&) = delete;

  // How long the hidden view may take before it is ended.
  static constexpr guint kLimitMs = 5000;

 private:
  static void on_title(WebKitWebView* view, GParamSpec*, gpointer self);
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  void finish(bool drew);
  void end();

  assets::Table table_;
  std::string content_policy_;
  std::string url_;
  Over over_;
  handles::GObject<WebKitWebContext> context_;
  handles::GObject<GtkWidget> window_;  // the offscreen window holding the view
  WebKitWebView* view_ = nullptr;       // owned by the window
  guint limit_ = 0;
  guint ending_ = 0;
};

}  // namespace zelvo::gtk
