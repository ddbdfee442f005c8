/* Watches a rectangle of the X screen for the benchmarks that time what the
 * window draws: grabs it over and over, a few milliseconds apart, and prints
 * "<wall-clock ms> <hash>" whenever the picture differs from the one before
 * (the first grab included), the time being when that grab started. When its
 * standard input closes it prints "period <mean ms between grabs>" and exits.
 * Spawning a screen-capture program for every picture took about 75 ms a
 * picture, far coarser than the figures it had to tell apart.
 *
 *   x_watch X Y WIDTH HEIGHT [--once]
 *
 * --once prints the first grab's line and exits. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double wall_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

/* FNV-1a over the rows' pixels (not the padding between rows). */
static uint64_t hash_image(const XImage* image) {
  uint64_t h = 1469598103934665603ull;
  const int row_bytes = image->width * image->bits_per_pixel / 8;
  for (int y = 0; y < image->height; y++) {
    const unsigned char* row =
        (const unsigned char*)image->data + (size_t)y * image->bytes_per_line;
    for (int x = 0; x < row_bytes; x++) {
      h ^= row[x];
      h *= 1099511628211ull;
    }
  }
  return h;
}

static int stdin_closed(void) {
  struct pollfd p = {0, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return 0;
  char buffer[64];
  return read(0, buffer, sizeof buffer) <= 0;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: x_watch X Y WIDTH HEIGHT [--once]\n");
    return 2;
  }
  const int x = atoi(argv[1]), y = atoi(argv[2]);
  const unsigned width = (unsigned)atoi(argv[3]), height = (unsigned)atoi(argv[4]);
  const int once = argc > 5 && strcmp(argv[5], "--once") == 0;
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "x_watch: cannot open the display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  uint64_t last = 0;
  long grabs = 0;
  const double first = wall_ms();
  double at = first;
  for (;;) {
    at = wall_ms();
    XImage* image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap);
    if (image == NULL) {
      fprintf(stderr, "x_watch: the rectangle is off the screen\n");
      return 2;
    }
    const uint64_t h = hash_image(image);
    XDestroyImage(image);
    if (grabs == 0 || h != last) {
      printf("%.1f %016llx\n", at, (unsigned long long)h);
      fflush(stdout);
    }
    last = h;
    grabs++;
    if (once || stdin_closed()) break;
    usleep(2000);
  }
  if (!once) printf("period %.1f\n", grabs > 1 ? (at - first) / (double)(grabs - 1) : 0.0);
  XCloseDisplay(display);
  return 0;
}
