/* Starts a program and watches a patch of the X screen until the program's page has painted
 * there. A patch that shows nothing of the page is one flat colour (the empty screen, a web
 * view's background before the first paint); the page's text and edges make it uneven.
 * Prints the milliseconds from the start.
 *   startup-paint-watch X Y WIDTH HEIGHT PROGRAM [ARGS...] */
#include <gdk/gdk.h>
#include <glib.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

/* Standard deviation of the patch's grey levels. */
static double unevenness(GdkPixbuf* p) {
  const guchar* px = gdk_pixbuf_get_pixels(p);
  int stride = gdk_pixbuf_get_rowstride(p), n = gdk_pixbuf_get_n_channels(p);
  int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
  double sum = 0, sq = 0;
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++) {
      const guchar* q = px + r * stride + c * n;
      double v = (q[0] + q[1] + q[2]) / 3.0;
      sum += v;
      sq += v * v;
    }
  double count = (double)w * h, mean = sum / count;
  return sqrt(fmax(0, sq / count - mean * mean));
}

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  gdk_init(&argc, &argv);
  int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
  GdkWindow* root = gdk_get_default_root_window();
  GPid pid;
  GError* error = NULL;
  gint64 start = g_get_monotonic_time();
  if (!g_spawn_async(NULL, argv + 5, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, &pid, &error)) {
    fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  for (;;) {
    gint64 now = g_get_monotonic_time();
    if (now - start > 60 * G_USEC_PER_SEC) {
      printf("nan\n");
      break;
    }
    GdkPixbuf* p = gdk_pixbuf_get_from_window(root, x, y, w, h);
    if (p) {
      double u = unevenness(p);
      g_object_unref(p);
      if (u > 6) {
        printf("%.1f\n", (now - start) / 1000.0);
        break;
      }
    }
    g_usleep(2000);
  }
  fflush(stdout);
  kill(pid, SIGKILL);
  return 0;
}
