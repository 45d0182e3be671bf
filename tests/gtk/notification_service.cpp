// A notification daemon that the session bus starts on demand (D-Bus activation): it owns
// org.freedesktop.Notifications on the bus that started it and appends each notification to the file
// named by its argument as a line "summary|body". It ends with its bus.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// GDBus checks the argument types of an incoming call against this text before on_call runs, and
// reply types as well. on_call reads Notify's inputs by position, so the order of the arguments
// here and the indexes there must change together.
constexpr const char* interface_xml
    = "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "</interface></node>";

std::string record;
guint32 shown = 0;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer)
{
    const std::string name = method;
    if (name == "Notify") {
        const char* summary = nullptr;
        const char* body = nullptr;
        // The "&s" format lends a pointer into parameters: nothing is copied or freed, and the
        // text is valid only as long as parameters is. Counting from 0, the summary is input 3 and
        // the body input 4.
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        // The file is opened and closed for each call, so the line is written out before the reply
        // goes back. A file that cannot be opened loses the line, but the caller still gets an id.
        if (FILE* out = std::fopen(record.c_str(), "a")) {
            std::fprintf(out, "%s|%s\n", summary, body);
            std::fclose(out);
        }
        // Counting up before use makes the first id 1. The second input is not read, so each call
        // gets a new id.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++shown));
    } else if (name == "GetCapabilities") {
        const char* caps[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "kd", "1", "1.2"));
    } else {
        // A null value sends an empty reply, which fits CloseNotification, the one declared method
        // left.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    record = argv[1];
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_STARTER, nullptr, nullptr);
    if (!bus)
        return 1;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_dbus_connection_set_exit_on_close(bus, TRUE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a call that was waiting for the
    // name finds it in place.
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    // The callback runs when the name is lost, and also when it cannot be had at the start; both
    // end the loop and give exit code 0.
    g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
        +[](GDBusConnection*, const char*, gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); },
        loop, nullptr);
    g_main_loop_run(loop);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop);
    g_object_unref(bus);
    return 0;
}
