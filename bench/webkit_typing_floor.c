/* The floor of the typing bench: a GTK window of the application's size with
 * one web view, default settings, holding one focused textarea at the
 * rectangle given on the command line (the application's source field).
 *
 *   webkit_typing_floor X Y WIDTH HEIGHT
 *
 * Prints "ready" once the page has loaded. When the page sees Ctrl+Enter or
 * Escape, the keys the typing bench ends a burst with, it puts the number of
 * characters in the field into its title; every new title is printed as
 * "title TEXT" at once, so the bench learns when the page has had every key
 * without polling. Idles until killed. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!DOCTYPE html><html><head><style>"
    "html,body{margin:0;height:100%%;background:#eef5f8;overflow:hidden}"
    "textarea{position:absolute;left:%dpx;top:%dpx;width:%dpx;height:%dpx;box-sizing:border-box;"
    "margin:0;padding:7px 10px;border:1px solid #d6e3ea;border-radius:8px;background:#f4f8fa;"
    "font:13.5px/1.55 sans-serif;resize:none;outline:none}"
    "</style></head><body><textarea id=t autofocus spellcheck=false></textarea><script>"
    "document.addEventListener('keydown',function(e){"
    "if((e.ctrlKey&&e.key==='Enter')||e.key==='Escape'){e.preventDefault();"
    "document.title='end '+document.getElementById('t').value.length+' '+Date.now();}});"
    "</script></body></html>";

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    printf("ready\n");
    fflush(stdout);
  }
}

static void on_title(GObject* view, GParamSpec* spec, gpointer data) {
  (void)spec;
  (void)data;
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  if (title != NULL && title[0] != '\0') {
    printf("title %s\n", title);
    fflush(stdout);
  }
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 5) {
    fprintf(stderr, "usage: webkit_typing_floor X Y WIDTH HEIGHT\n");
    return 2;
  }
  char page[2048];
  snprintf(page, sizeof page, kPage, atoi(argv[1]), atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
