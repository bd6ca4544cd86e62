/* The least a client needs for what `velumo-send --status` does: GIO alone, one connection to
 * the system bus (DBUS_SYSTEM_BUS_ADDRESS), and the same ten calls to the engine (GetStatus,
 * GetErrorMessage, GetHandsetStatusMessage for handsets 1 to 8), printed as velumo-send prints
 * them. The yardstick of ClientStatus_bench.cpp. Exit code 0, or 3 when a call failed. */
#include <gio/gio.h>
#include <stdio.h>

static GVariant* Call(GDBusConnection* bus, const char* method, GVariant* args,
                      const char* type) {
  GError* error = NULL;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "com.korrinth.Velumo.Server", "/com/korrinth/Velumo/SMSEngine",
      "com.korrinth.Velumo.SMSEngine", method, args, G_VARIANT_TYPE(type),
      G_DBUS_CALL_FLAGS_NONE, -1, NULL, &error);
  if (!reply) {
    fprintf(stderr, "gio_status_client: %s failed: %s\n", method, error->message);
    g_error_free(error);
  }
  return reply;
}

int main(void) {
  GError* error = NULL;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, &error);
  if (!bus) {
    fprintf(stderr, "gio_status_client: %s\n", error->message);
    return 3;
  }
  GVariant* status = Call(bus, "GetStatus", NULL, "(i)");
  GVariant* text = status ? Call(bus, "GetErrorMessage", NULL, "(s)") : NULL;
  if (!text) return 3;
  gint32 value = 0;
  const char* message = NULL;
  g_variant_get(status, "(i)", &value);
  g_variant_get(text, "(&s)", &message);
  printf("engine: %d%s%s\n", value, *message ? " - " : "", message);
  g_variant_unref(status);
  g_variant_unref(text);
  for (gint32 handset = 1; handset <= 8; ++handset) {
    GVariant* reply = Call(bus, "GetHandsetStatusMessage", g_variant_new("(i)", handset), "(s)");
    if (!reply) return 3;
    g_variant_get(reply, "(&s)", &message);
    printf("handset %d: %s\n", handset, message);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return 0;
}
