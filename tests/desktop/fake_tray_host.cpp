// Test helper: a tray host on the session bus, as a desktop panel provides one. It owns
// org.kde.StatusNotifierWatcher and accepts every registration; prints "ready" once the
// name is owned and runs until killed.
#include <gio/gio.h>

#include <cstdio>

namespace {

// Stands in for a panel's tray on the session bus, so a program looking for one finds a watcher
// that reports a host. The main loop drives it all: the bus connection arrives, the object is
// registered, then the name is owned and "ready" goes out. Calls are acknowledged but nothing is
// stored, so the item list reads empty even after a registration.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
            GDBusMethodInvocation* invocation, gpointer) {
  // Neither declared method has an out argument, so a null value is the complete reply; without it
  // the caller would wait until its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**, gpointer) {
  if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) return g_variant_new_strv(nullptr, 0);
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  // Reached for ProtocolVersion, the one declared property left.
  return g_variant_new_int32(0);
}

const GDBusInterfaceVTable kVTable = {onCall, onGet, nullptr, {}};

}  // namespace

int main() {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // GLib runs the first callback before it requests the name, so the object is exported by the
  // time "ready" is printed. The last one ends the process with status 1 if there is no bus or the
  // name is taken or lost.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar*, gpointer data) {
        auto* info = static_cast<GDBusNodeInfo*>(data);
        g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &kVTable, nullptr,
                                          nullptr, nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        // Stdout into a pipe is block-buffered, and the main loop never returns to flush it.
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::_Exit(1); }, node, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
