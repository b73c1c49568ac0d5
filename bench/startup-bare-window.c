/* The yardstick for the start-up benchmark: the least a GTK 3 + WebKitGTK program does to
 * show a page, a maximized window with a web view that loads the page from a file. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void quit(GtkWidget* w, gpointer d) {
  (void)w;
  (void)d;
  gtk_main_quit();
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(quit), NULL);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
