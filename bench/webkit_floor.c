/* The floor of the start-up bench: the least a WebKitGTK application does, a
 * GTK window with one web view that loads an empty page (coloured, so the
 * bench can see its first frame). Prints "ready" when the page has finished
 * loading and then idles until killed, so the bench can time it and measure
 * its memory like the real application's. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    printf("ready\n");
    fflush(stdout);
  }
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(
      WEBKIT_WEB_VIEW(view),
      "<!DOCTYPE html><html><body style=\"background:#123456\"></body></html>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
