/*
 * Makes GTK's dark-theme preference follow the desktop's color-scheme setting from the freedesktop
 * settings portal. follow_system_color_scheme asks for the session bus without blocking; on_bus
 * subscribes to SettingChanged and reads the current value with ReadOne, and on_read falls back to
 * Read once when that fails. Each value found goes through apply, which unwraps it and sets
 * gtk-application-prefer-dark-theme. Until an answer comes, the toolkit's default stays.
 */
#include "shell/color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "shell/glib_ref.h"

namespace vellora::shell {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

using VariantRef = GRef<GVariant, g_variant_unref>;

void apply(GVariant* value) {
  // ReadOne answers (v), the older Read (v) holding another v: unwrap both.
  auto v = VariantRef(g_variant_ref(value));
  // Example: ReadOne's (v) holding u 1 is a one-child tuple, then a variant, then u, which takes
  // two passes; Read's reply adds one more variant pass. A tuple of two children stops the loop,
  // and since it is no uint32, nothing changes.
  while (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT) ||
         g_variant_is_of_type(v.get(), G_VARIANT_TYPE_TUPLE)) {
    if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_TUPLE) && g_variant_n_children(v.get()) != 1)
      break;
    v = VariantRef(g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT)
                       ? g_variant_get_variant(v.get())
                       : g_variant_get_child_value(v.get(), 0));
  }
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 color_scheme_is_dark(g_variant_get_uint32(v.get())) ? TRUE : FALSE, nullptr);
  }
}

void on_read(GObject* source, GAsyncResult* result, gpointer method_was_read_one) {
  GErrorOut error;
  const VariantRef reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (reply == nullptr) {
    // Portals before version 2 only know Read.
    if (GPOINTER_TO_INT(method_was_read_one)) {
      // The retry passes 0, so a Read that also fails ends here instead of asking again.
      g_dbus_connection_call(G_DBUS_CONNECTION(source), kPortalName, kPortalPath,
                             kSettingsInterface, "Read", g_variant_new("(ss)", kNamespace, kKey),
                             nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_read,
                             GINT_TO_POINTER(0));
    }
    return;
  }
  apply(reply.get());
}

void on_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                GVariant* parameters, gpointer) {
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  // The &s strings are borrowed from parameters, while v yields a new reference that owned
  // releases.
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  const VariantRef owned(value);
  // The subscription delivers every SettingChanged of the portal, so other namespaces and keys are
  // ignored here.
  if (g_strcmp0(ns, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) apply(owned.get());
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) return;  // no session bus: keep the toolkit's default
  // Subscribing before the first read means a change made while that read is pending still reaches
  // apply.
  g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged",
                                     kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_changed,
                                     nullptr, nullptr);
  // NO_AUTO_START keeps the call from starting a portal service that is not running; 2000 is the
  // timeout in milliseconds.
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, "ReadOne",
                         g_variant_new("(ss)", kNamespace, kKey), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_read,
                         GINT_TO_POINTER(1));
  // The subscription keeps the connection for the life of the process.
}

}  // namespace

bool color_scheme_is_dark(unsigned scheme) {
  // Example: 1 turns the dark preference on; 2, 0 or any other value turns it off.
  return scheme == 1;
}

void follow_system_color_scheme() {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

}  // namespace vellora::shell
