#include "shell/single_instance.h"

namespace vellora::shell {

SingleInstance::SingleInstance(const std::string& identifier) {
  if (!g_application_id_is_valid(identifier.c_str())) return;
  // A GtkApplication, not a bare GApplication: it carries the later start's
  // startup-notification id to this one, so the window manager lets the
  // window come forward as the user asked.
  application_.reset(gtk_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  GErrorOut error;
  if (!g_application_register(G_APPLICATION(application_.get()), nullptr, error.out())) return;
  g_signal_connect(application_.get(), "activate", G_CALLBACK(activated), this);
  if (!g_application_get_is_remote(G_APPLICATION(application_.get()))) return;
  g_application_activate(G_APPLICATION(application_.get()));
  // The request is queued on the connection; it must be sent before the
  // process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_.get())))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  handed_over_ = true;
}

void SingleInstance::on_activate(std::function<void()> present) {
  present_ = std::move(present);
}

void SingleInstance::activated(GApplication*, gpointer self) {
  auto* instance = static_cast<SingleInstance*>(self);
  if (instance->present_) instance->present_();
}

}  // namespace vellora::shell
