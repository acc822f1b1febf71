// A desktop's global-shortcuts back-end for tests: implements
// org.freedesktop.impl.portal.GlobalShortcuts so that xdg-desktop-portal has
// something to forward the host's requests to.
//
//   portal_backend [--name BUS_NAME] [--refuse] [--trigger TEXT]
//
// Binds every shortcut asked for to its preferred trigger (or TEXT), or refuses
// (response 1) with --refuse. Prints one line per request on standard output:
//   ready | session PATH | bind ID DESCRIPTION|PREFERRED | closed PATH
// and reads commands on standard input, each for the latest session:
//   activate ID | deactivate ID | change ID TRIGGER
// answering "sent" once the signal is on its way. Ends when standard input closes.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Calls arrive at this path and emit sends its signals from it, so registration and emission must
// keep using the same constant.
constexpr const char* object_path = "/org/freedesktop/portal/desktop";

// GDBus checks incoming arguments against these signatures before it calls the handlers, which is
// why they read children by position without testing types. The order of the two interfaces
// matters too: main registers interfaces[0] at object_path, and CreateSession registers
// interfaces[1] at each session's path. Swapping them would export the wrong methods.
constexpr const char* introspection = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/><arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// One instance lives on main's stack and reaches the callbacks as their user data. They run from
// the main loop that main itself drives, so the fields need no lock, and the instance outlives the
// loop.
struct Backend {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  GMainLoop* loop = nullptr;
  bool refuse = false;
  std::string trigger;  // empty: the preferred trigger
  // Empty until the first CreateSession, and on_input refuses commands while it is. A later
  // CreateSession overwrites it, so signals go to the newest session.
  std::string session;  // latest session handle
  std::string bound;    // what the latest session's shortcuts were bound to
};

// Standard output is buffered in blocks when it is a pipe, so without the flush a reader waiting
// for a line such as "ready" could wait for good.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Builds a list of exactly one shortcut, typed a(sa{sv}), and returns it as a floating reference.
// The container it is placed in takes that reference over, so callers do not unref it.
// BindShortcuts uses it for its reply and the "change" command for its signal.
GVariant* shortcuts_result(const std::string& id, const std::string& description,
                           const std::string& trigger) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(description.c_str()));
  g_variant_builder_add(&props, "{sv}", "trigger_description",
                        g_variant_new_string(trigger.c_str()));
  // The @ passes the finished dictionary in as a value, and ending props here also releases what
  // its builder held.
  g_variant_builder_add(&list, "(s@a{sv})", id.c_str(), g_variant_builder_end(&props));
  return g_variant_builder_end(&list);
}

void on_session_call(GDBusConnection*, const char*, const char* path, const char*,
                     const char* method, GVariant*, GDBusMethodInvocation* call, gpointer) {
  if (std::strcmp(method, "Close") == 0) {
    say(std::string("closed ") + path);
    // Close has no out arguments, so a null value stands for the empty reply. The caller still
    // needs it, or it would wait until its call timed out.
    g_dbus_method_invocation_return_value(call, nullptr);
  }
}

// Serves the version property of both interfaces. Each declares it as type u, so the value has to
// stay a uint32.
GVariant* get_version(GDBusConnection*, const char*, const char*, const char*, const char*,
                      GError**, gpointer) {
  return g_variant_new_uint32(1);
}

// The third slot, the property setter, is null because version is declared read-only.
const GDBusInterfaceVTable session_vtable{on_session_call, get_version, nullptr, {}};

// Handles the three methods of the shortcuts interface. The first two branches return after
// replying and the tail answers ListShortcuts, so a branch that fell through would reply twice to
// one call.
void on_call(GDBusConnection* bus, const char*, const char*, const char*, const char* method,
             GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  auto* b = static_cast<Backend*>(data);
  GVariantBuilder results;
  // Opened once for whichever method was called. Each path ends it exactly once while building its
  // reply, and a new path must do the same or clear it, or the builder's memory leaks.
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (std::strcmp(method, "CreateSession") == 0) {
    const char* session = nullptr;
    // Child 1 is session_handle; child 0 is the request's own handle. The & borrows the text from
    // params, so the copy in b->session is what remains valid after this call.
    g_variant_get_child(params, 1, "&o", &session);
    b->session = session;
    g_autoptr(GError) error = nullptr;
    // The session becomes an object of its own at the path the caller chose, so that a later Close
    // on that path reaches on_session_call.
    g_dbus_connection_register_object(bus, session, b->info->interfaces[1], &session_vtable, b,
                                      nullptr, &error);
    say("session " + b->session);
    g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session));
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&results)));
    return;
  }
  if (std::strcmp(method, "BindShortcuts") == 0) {
    g_autoptr(GVariant) shortcuts = g_variant_get_child_value(params, 2);
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const char* id = nullptr;
    GVariant* props = nullptr;
    std::string first_id, first_description, first_trigger;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
      // g_variant_lookup leaves its target alone when the key is absent or has another type, so a
      // shortcut without a preferred trigger is printed with nothing after the bar.
      const char* description = "";
      const char* preferred = "";
      g_variant_lookup(props, "description", "&s", &description);
      g_variant_lookup(props, "preferred_trigger", "&s", &preferred);
      say(std::string("bind ") + id + " " + description + "|" + preferred);
      if (first_id.empty()) {
        // These are copies because description and preferred point into props, which is released
        // at the end of each round.
        first_id = id;
        first_description = description;
        // With "--trigger CTRL+F3" and a preferred trigger of F3, the bind line still shows F3
        // while the reply says CTRL+F3.
        first_trigger = b->trigger.empty() ? preferred : b->trigger;
      }
      g_variant_unref(props);
    }
    // Tested after the loop, so a refused request has still printed its bind lines. The reply
    // carries response 1 and an empty dictionary.
    if (b->refuse) {
      g_dbus_method_invocation_return_value(
          call, g_variant_new("(u@a{sv})", 1u, g_variant_builder_end(&results)));
      return;
    }
    b->bound = first_trigger;
    g_variant_builder_add(&results, "{sv}", "shortcuts",
                          shortcuts_result(first_id, first_description, first_trigger));
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&results)));
    return;
  }
  // ListShortcuts: nothing remembered between sessions.
  g_variant_builder_add(&results, "{sv}", "shortcuts",
                        g_variant_new_array(G_VARIANT_TYPE("(sa{sv})"), nullptr, 0));
  g_dbus_method_invocation_return_value(
      call, g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&results)));
}

const GDBusInterfaceVTable vtable{on_call, get_version, nullptr, {}};

// Takes over the floating params. The null destination makes the signal a broadcast, which whoever
// subscribed to it receives.
void emit(Backend* b, const char* signal, GVariant* params) {
  g_autoptr(GError) error = nullptr;
  if (!g_dbus_connection_emit_signal(b->bus, nullptr, object_path,
                                     "org.freedesktop.impl.portal.GlobalShortcuts", signal, params,
                                     &error))
    std::fprintf(stderr, "portal_backend: %s\n", error->message);
  // Emitting only queues the message. Flushing first means that "sent" appears after the signal
  // has been written to the bus connection.
  g_dbus_connection_flush_sync(b->bus, nullptr, nullptr);
  say("sent");
}

// Reads one command line per wake-up. Returning G_SOURCE_CONTINUE keeps the watch alive, so a bad
// command costs only a message on standard error, while end of input or a read error quits the
// loop and lets main clean up.
gboolean on_input(GIOChannel* in, GIOCondition, gpointer data) {
  auto* b = static_cast<Backend*>(data);
  g_autofree char* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(in, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_main_loop_quit(b->loop);
    return G_SOURCE_REMOVE;
  }
  // A read that has no full line yet gives no text; the watch calls again when more arrives.
  if (!line) return G_SOURCE_CONTINUE;
  g_strchomp(line);
  // At most three pieces, so a trigger may contain spaces: "change f3 Press F3" gives "change",
  // "f3" and "Press F3".
  g_auto(GStrv) words = g_strsplit(line, " ", 3);
  // The order of the tests matters. A blank line splits into an empty vector whose first entry is
  // the terminator, and words[1] would lie beyond it.
  if (!words[0] || !words[1] || b->session.empty()) {
    std::fprintf(stderr, "portal_backend: cannot do \"%s\"\n", line);
    return G_SOURCE_CONTINUE;
  }
  // Microseconds to milliseconds. The type has to be 64 bits wide, because the t in the format
  // string below reads a guint64 from the variable arguments.
  const auto now = static_cast<guint64>(g_get_monotonic_time() / 1000);
  const std::string cmd = words[0];
  if (cmd == "activate" || cmd == "deactivate") {
    emit(b, cmd == "activate" ? "Activated" : "Deactivated",
         g_variant_new("(ost@a{sv})", b->session.c_str(), words[1], now,
                       g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
  } else if (cmd == "change") {
    // A missing third word becomes an empty trigger description, and the shortcut's own
    // description is always sent empty.
    emit(b, "ShortcutsChanged",
         g_variant_new("(o@a(sa{sv}))", b->session.c_str(),
                       shortcuts_result(words[1], "", words[2] ? words[2] : "")));
  } else {
    std::fprintf(stderr, "portal_backend: unknown command \"%s\"\n", line);
  }
  return G_SOURCE_CONTINUE;
}

// Runs once the bus has granted the name. The shortcuts object is registered before the name is
// asked for, so a caller that waits for "ready" finds it in place.
void on_name(GDBusConnection*, const char*, gpointer) { say("ready"); }

// Also called when the name could not be had in the first place, for example because another
// connection holds it.
void on_name_lost(GDBusConnection*, const char* name, gpointer data) {
  std::fprintf(stderr, "portal_backend: could not own %s\n", name);
  g_main_loop_quit(static_cast<Backend*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv) {
  Backend b;
  std::string name = "org.freedesktop.impl.portal.desktop.zelvotest";
  // An option that needs a value matches only if another argument follows. A trailing "--name"
  // therefore ends in the unknown-argument branch, with exit status 2.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--refuse")
      b.refuse = true;
    else if (arg == "--name" && i + 1 < argc)
      name = argv[++i];
    else if (arg == "--trigger" && i + 1 < argc)
      b.trigger = argv[++i];
    else {
      std::fprintf(stderr, "portal_backend: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  g_autoptr(GError) error = nullptr;
  b.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!b.bus) {
    std::fprintf(stderr, "portal_backend: %s\n", error->message);
    return 1;
  }
  b.info = g_dbus_node_info_new_for_xml(introspection, &error);
  // The null test comes first because interfaces cannot be read from a failed parse. Either
  // failure leaves its message in error.
  if (!b.info || !g_dbus_connection_register_object(b.bus, object_path, b.info->interfaces[0],
                                                    &vtable, &b, nullptr, &error)) {
    std::fprintf(stderr, "portal_backend: %s\n", error->message);
    return 1;
  }
  b.loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* in = g_io_channel_unix_new(0);
  // G_IO_HUP is watched as well, so that a writer closing its end of a pipe wakes on_input, which
  // then reads to the end of input.
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &on_input, &b);
  const guint owner = g_bus_own_name_on_connection(b.bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                   &on_name, &on_name_lost, &b, nullptr);
  g_main_loop_run(b.loop);
  // The name is given up while the connection is still held, and the connection's reference goes
  // last. The watch holds its own reference to the channel, so the next line drops only main's.
  g_bus_unown_name(owner);
  g_io_channel_unref(in);
  g_main_loop_unref(b.loop);
  g_dbus_node_info_unref(b.info);
  g_object_unref(b.bus);
  return 0;
}
