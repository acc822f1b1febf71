#include "linux/portal_hotkey.hpp"

#include <gio/gio.h>

#include <optional>
#include <string_view>

#include "handles/handles.hpp"

namespace zelvo::portal {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* shortcuts_iface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* request_iface = "org.freedesktop.portal.Request";
constexpr const char* session_iface = "org.freedesktop.portal.Session";
constexpr const char* registry_iface = "org.freedesktop.host.portal.Registry";

// A key held down may reach us as repeated Activated signals. A backend that sends
// no Deactivated would otherwise lock the shortcut after one press, so a press
// counts as held only while repeats keep coming closer than this (longer than any
// usual auto-repeat delay).
constexpr gint64 repeat_window_us = 1'000'000;

template <typename T>
using GPtr = handles::GObject<T>;
using ErrorPtr = handles::Owned<GError, g_error_free>;
using VariantPtr = handles::Owned<GVariant, g_variant_unref>;

// What a failed call to the portal means for the user.
std::string describe_call_error(GError* error) {
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return "no desktop portal runs on the session bus";
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT))
    return "the desktop portal offers no global shortcuts";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return std::string("the desktop portal failed: ") + error->message;
}

std::string describe_response(std::string_view what, guint32 response) {
  switch (response) {
    case 1:
      return std::string(what) + " was refused";
    case 2:
      return std::string(what) + " was ended by the desktop";
    default:
      return std::string(what) + " failed (portal response " + std::to_string(response) + ")";
  }
}

// The trigger that a list of shortcuts (a(sa{sv})) gives the toggle; empty when
// it is absent or has no key.
std::optional<std::string> trigger_in(GVariant* shortcuts) {
  if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})")))
    return std::nullopt;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char* id = nullptr;
  GVariant* props = nullptr;
  std::optional<std::string> found;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
    VariantPtr owned(props);
    if (found || std::string_view(id) != toggle_id) continue;
    const char* trigger = "";
    g_variant_lookup(props, "trigger_description", "&s", &trigger);
    found = trigger;
  }
  return found;
}

}  // namespace

struct Shortcuts::Impl {
  presence::HotkeyHandler handler;
  presence::ShortcutContext context;

  GPtr<GCancellable> cancel{g_cancellable_new()};
  GPtr<GDBusConnection> bus;
  bool asked = false;
  bool bound = false;
  std::string session;  // the portal's session handle, once created

  // The one request in flight: its expected object path and what its Response does.
  std::string request_path;
  guint request_sub = 0;
  void (Impl::*on_response)(guint32, GVariant*) = nullptr;

  guint activated_sub = 0, deactivated_sub = 0, changed_sub = 0, closed_sub = 0;
  unsigned tokens = 0;
  bool down = false;
  gint64 last_press_us = 0;

  ~Impl() {
    g_cancellable_cancel(cancel.get());
    if (!bus) return;
    close_session();
    for (guint* sub : {&request_sub, &activated_sub, &deactivated_sub, &changed_sub})
      if (*sub) g_dbus_connection_signal_unsubscribe(bus.get(), *sub);
    // Sends what is queued (the session's Close), then leaves the bus.
    g_dbus_connection_close(bus.get(), nullptr, nullptr, nullptr);
  }

  void report(const std::expected<std::string, std::string>& b) {
    if (!context.bound) return;
    try {
      context.bound(presence::f3_shortcut, b);
    } catch (...) {
      // Nothing may unwind through GLib's C frames.
    }
  }

  void deliver(presence::KeyState state, const char* token = nullptr) {
    try {
      if (token && *token && context.activation_token) context.activation_token(token);
      if (handler) handler(presence::f3_shortcut, state);
    } catch (...) {
    }
  }

  void fail(const std::string& why) {
    bound = false;
    forget_request();
    close_session();
    report(std::unexpected(why));
  }

  void close_session() {
    if (session.empty() || !bus) return;
    // Fire and forget: the portal also ends the session when we leave the bus.
    g_dbus_connection_call(bus.get(), portal_name, session.c_str(), session_iface, "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    if (closed_sub) g_dbus_connection_signal_unsubscribe(bus.get(), closed_sub);
    closed_sub = 0;
    session.clear();
  }

  // ---- requests: subscribe to the Response before the call, so none is missed ----

  std::string sender_path_part() const {
    std::string s = g_dbus_connection_get_unique_name(bus.get());
    if (!s.empty() && s[0] == ':') s.erase(0, 1);
    for (char& c : s)
      if (c == '.') c = '_';
    return s;
  }

  std::string next_token() { return "zelvo" + std::to_string(++tokens); }

  void expect_response(const std::string& path, void (Impl::*then)(guint32, GVariant*)) {
    forget_request();
    request_path = path;
    on_response = then;
    request_sub = g_dbus_connection_signal_subscribe(
        bus.get(), portal_name, request_iface, "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::response_cb, this, nullptr);
  }

  void forget_request() {
    if (request_sub && bus) g_dbus_connection_signal_unsubscribe(bus.get(), request_sub);
    request_sub = 0;
    request_path.clear();
    on_response = nullptr;
  }

  static void response_cb(GDBusConnection*, const char*, const char*, const char*, const char*,
                          GVariant* params, gpointer self) {
    auto* d = static_cast<Impl*>(self);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 response = 0;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &response, &results);
    VariantPtr owned(results);
    auto then = d->on_response;
    d->forget_request();
    if (then) (d->*then)(response, results);
  }

  // Calls a portal method that answers with a request handle; `Step` handles the
  // request's Response.
  template <void (Impl::*Step)(guint32, GVariant*)>
  void call(const char* method, GVariant* params) {
    g_dbus_connection_call(bus.get(), portal_name, portal_path, shortcuts_iface, method, params,
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel.get(),
                           &Impl::call_cb<Step>, this);
  }

  template <void (Impl::*Step)(guint32, GVariant*)>
  static void call_cb(GObject* source, GAsyncResult* result, gpointer self) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    ErrorPtr error(raw);
    // Cancelled only when the Impl is gone: touch nothing.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* d = static_cast<Impl*>(self);
    if (error) return d->fail(describe_call_error(error.get()));
    const char* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    // Older portals chose the path themselves; follow the one they name, unless
    // this request's Response came first.
    if (d->request_sub && d->on_response == Step && d->request_path != handle)
      d->expect_response(handle, Step);
  }

  // ---- the steps: bus, session, binding ----

  // A connection of our own: the portal knows the application by its connection,
  // which must name it before anything else is asked on it (GTK's own calls share
  // the common one), and closing it ends the session with it.
  void start() {
    GError* raw = nullptr;
    g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (!address) return fail(std::string("no session bus: ") + error->message);
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel.get(), &Impl::bus_cb, this);
  }

  static void bus_cb(GObject*, GAsyncResult* result, gpointer self) {
    GError* raw = nullptr;
    GPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_finish(result, &raw));
    ErrorPtr error(raw);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* d = static_cast<Impl*>(self);
    if (!bus) return d->fail(std::string("no session bus: ") + error->message);
    d->bus = std::move(bus);
    d->register_app();
  }

  // A program outside a sandbox has no identity the portal can see; newer portals
  // (the host registry) take it from the program itself, before any other call.
  // Older ones lack the interface, and any refusal only leaves the portal guessing:
  // either way the session follows.
  void register_app() {
    if (context.app_id.empty()) return create_session();
    g_dbus_connection_call(bus.get(), portal_name, portal_path, registry_iface, "Register",
                           g_variant_new("(s@a{sv})", context.app_id.c_str(),
                                         g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel.get(), &Impl::registered_cb,
                           this);
  }

  static void registered_cb(GObject* source, GAsyncResult* result, gpointer self) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    ErrorPtr error(raw);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    static_cast<Impl*>(self)->create_session();
  }

  void create_session() {
    const std::string token = next_token();
    const std::string session_token = next_token();
    expect_response(std::string(portal_path) + "/request/" + sender_path_part() + "/" + token,
                    &Impl::session_created);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    call<&Impl::session_created>("CreateSession", g_variant_new("(a{sv})", &options));
  }

  void session_created(guint32 response, GVariant* results) {
    if (response != 0) return fail(describe_response("the shortcut session", response));
    // A string in the interface's first version, an object path in later ones.
    VariantPtr handle(g_variant_lookup_value(results, "session_handle", nullptr));
    if (!handle || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                     g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)))
      return fail("the desktop portal gave no shortcut session");
    session = g_variant_get_string(handle.get(), nullptr);
    if (!g_variant_is_object_path(session.c_str())) {
      session.clear();
      return fail("the desktop portal gave no shortcut session");
    }
    closed_sub = g_dbus_connection_signal_subscribe(
        bus.get(), portal_name, session_iface, "Closed", session.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::closed_cb, this, nullptr);
    auto on = [this](const char* member) {
      return g_dbus_connection_signal_subscribe(bus.get(), portal_name, shortcuts_iface, member,
                                                portal_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                &Impl::shortcut_cb, this, nullptr);
    };
    if (!activated_sub) activated_sub = on("Activated");
    if (!deactivated_sub) deactivated_sub = on("Deactivated");
    if (!changed_sub) changed_sub = on("ShortcutsChanged");
    bind();
  }

  void bind() {
    const std::string token = next_token();
    expect_response(std::string(portal_path) + "/request/" + sender_path_part() + "/" + token,
                    &Impl::shortcuts_bound);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(toggle_description));
    g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                          g_variant_new_string(toggle_trigger));
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&list, "(sa{sv})", toggle_id, &props);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // No parent window: the host asks while its window is still hidden.
    call<&Impl::shortcuts_bound>(
        "BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", &options));
  }

  void shortcuts_bound(guint32 response, GVariant* results) {
    if (response != 0) return fail(describe_response("the shortcut", response));
    VariantPtr shortcuts(g_variant_lookup_value(results, "shortcuts", nullptr));
    apply(trigger_in(shortcuts.get()), "the desktop bound no key to the shortcut");
  }

  void apply(const std::optional<std::string>& trigger, const char* otherwise) {
    bound = trigger && !trigger->empty();
    if (bound)
      report(*trigger);
    else
      report(std::unexpected(otherwise));
  }

  // ---- signals of the session ----

  static void shortcut_cb(GDBusConnection*, const char*, const char*, const char*,
                          const char* member, GVariant* params, gpointer self) {
    static_cast<Impl*>(self)->on_shortcut_signal(member, params);
  }

  void on_shortcut_signal(std::string_view member, GVariant* params) {
    if (member == "ShortcutsChanged") {
      if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
      const char* s = nullptr;
      GVariant* list = nullptr;
      g_variant_get(params, "(&o@a(sa{sv}))", &s, &list);
      VariantPtr owned(list);
      if (session == s)
        apply(trigger_in(list), "the desktop no longer binds a key to the shortcut");
      return;
    }
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* s = nullptr;
    const char* id = nullptr;
    guint64 timestamp = 0;
    GVariant* options = nullptr;
    g_variant_get(params, "(&o&st@a{sv})", &s, &id, &timestamp, &options);
    VariantPtr owned(options);
    if (session.empty() || session != s || std::string_view(id) != toggle_id) return;
    if (member == "Deactivated") {
      down = false;
      deliver(presence::KeyState::released);
      return;
    }
    if (member != "Activated") return;
    const gint64 now = g_get_monotonic_time();
    const bool repeat = down && now - last_press_us < repeat_window_us;
    down = true;
    last_press_us = now;
    if (repeat) return;
    const char* token = nullptr;
    g_variant_lookup(options, "activation_token", "&s", &token);
    deliver(presence::KeyState::pressed, token);
  }

  static void closed_cb(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant*, gpointer self) {
    auto* d = static_cast<Impl*>(self);
    // Already gone: nothing to close.
    g_dbus_connection_signal_unsubscribe(d->bus.get(), d->closed_sub);
    d->closed_sub = 0;
    d->session.clear();
    d->fail("the desktop closed the shortcut session");
  }
};

Shortcuts::Shortcuts(presence::HotkeyHandler handler, presence::ShortcutContext context)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->context = std::move(context);
}

Shortcuts::~Shortcuts() = default;

std::expected<void, std::string> Shortcuts::register_shortcut(const presence::Shortcut& s) {
  if (s != presence::f3_shortcut) return std::unexpected("the desktop portal is asked for F3 only");
  if (impl_->asked) return std::unexpected("the shortcut is already registered");
  impl_->asked = true;
  impl_->start();
  return {};
}

bool Shortcuts::is_registered(const presence::Shortcut& s) const {
  return s == presence::f3_shortcut && impl_->bound;
}

}  // namespace zelvo::portal
