/* The floor of the long-answer bench: a bare WebKitGTK window (the same
 * renderer settings as the application: Skia on the CPU, set by the bench in
 * the environment) that loads the page named on the command line and prints
 * "<ms since start> <title>" whenever the page's title changes, which is how
 * the page reports its own timings. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>
static gint64 t0;
static void on_title(WebKitWebView* view, GParamSpec* p, gpointer d) {
  (void)p;
  (void)d;
  const char* t = webkit_web_view_get_title(view);
  printf("%.1f %s\n", (g_get_monotonic_time() - t0) / 1000.0, t ? t : "");
  fflush(stdout);
}
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* s = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_allow_file_access_from_file_urls(s, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  t0 = g_get_monotonic_time();
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
