// Starts a program and watches the middle of the X screen every 2 ms until it shows the
// first picture (more than a few colours: the loading frame) and then the content (more
// colours than `content` given). Prints "first_ms content_ms" from the start of the
// program, or -1 for what did not show within the time limit; then ends the program once
// its own standard input closes (the caller reads the program's memory meanwhile).
// Benchmarks only; the display is DISPLAY. PAINT_WATCH_TRACE=1 prints each look's colour
// count on standard error; PAINT_WATCH_DUMP=<folder> keeps a picture of each change.
// Usage: paint_watch <content colours> <limit ms> <program> [args...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Distinct colours of the image, counted up to `cap`.
int colours(XImage* img, int cap) {
  constexpr std::size_t slots = 1 << 14;
  std::array<std::uint32_t, slots> seen{};
  int n = 0;
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) {
      // 0 marks an empty slot, so every colour is stored with its top byte set
      const std::uint32_t c =
          static_cast<std::uint32_t>(XGetPixel(img, x, y) & 0xffffff) | 0xff000000u;
      std::size_t h = (c * 2654435761u) & (slots - 1);
      while (seen[h] != 0 && seen[h] != c) h = (h + 1) & (slots - 1);
      if (seen[h] == 0) {
        seen[h] = c;
        if (++n >= cap) return n;
      }
    }
  return n;
}

// The image as a PPM file in `folder`, named by the time it was taken (ms).
void save_ppm(XImage* img, const char* folder, double t) {
  char name[512];
  std::snprintf(name, sizeof name, "%s/%07.1f.ppm", folder, t);
  FILE* f = std::fopen(name, "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", img->width, img->height);
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16),
                                    static_cast<unsigned char>(p >> 8),
                                    static_cast<unsigned char>(p)};
      std::fwrite(rgb, 1, 3, f);
    }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: paint_watch <content colours> <limit ms> <program> [args...]\n");
    return 2;
  }
  const int content = std::atoi(argv[1]);
  const double limit = std::atof(argv[2]);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "paint_watch: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  const int w = DisplayWidth(dpy, screen);
  const int h = DisplayHeight(dpy, screen);
  const Window root = RootWindow(dpy, screen);

  const double t0 = now_ms();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  double first = -1, full = -1;
  const bool trace = std::getenv("PAINT_WATCH_TRACE") != nullptr;
  // A folder for a picture of each change in the colour count, named by its time.
  const char* dump = std::getenv("PAINT_WATCH_DUMP");
  int last = -1;
  while (now_ms() - t0 < limit && (first < 0 || full < 0)) {
    XImage* img = XGetImage(dpy, root, w / 4, h / 4, static_cast<unsigned>(w / 2),
                            static_cast<unsigned>(h / 2), AllPlanes, ZPixmap);
    if (img) {
      const int n = colours(img, content + 1);
      const double t = now_ms() - t0;
      if (trace) std::fprintf(stderr, "%.1f %d\n", t, n);
      if (dump && n != last) save_ppm(img, dump, t);
      last = n;
      XDestroyImage(img);
      if (first < 0 && n > 8) first = t;
      if (full < 0 && n > content) full = t;
    }
    usleep(2000);
  }
  std::printf("%.1f %.1f\n", first, full);
  std::fflush(stdout);
  char buf[64];
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  XCloseDisplay(dpy);
  return 0;
}
