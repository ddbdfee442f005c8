/* The floor of the typing benches: a bare GTK window of the application's
 * size with one web view (the engine's default settings) whose page holds one
 * focused textarea at the given place and size, in the application's font.
 * Prints "ready" when the page has loaded, then idles until killed.
 *
 *   textarea_floor X Y WIDTH HEIGHT */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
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
  if (argc != 5) {
    fprintf(stderr, "usage: textarea_floor X Y WIDTH HEIGHT\n");
    return 2;
  }
  char html[1024];
  snprintf(html, sizeof html,
           "<!DOCTYPE html><html><body style=\"margin:0;background:#eef3f6\">"
           "<textarea autofocus spellcheck=\"true\" style=\"position:absolute;left:%dpx;top:%dpx;"
           "width:%dpx;height:%dpx;box-sizing:border-box;padding:12px 14px;font:14px/1.55 "
           "system-ui,sans-serif;border:1px solid #cfd9e0;border-radius:10px\"></textarea>"
           "</body></html>",
           atoi(argv[1]), atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
