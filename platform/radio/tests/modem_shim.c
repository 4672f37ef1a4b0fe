/* modem_shim.c - preloaded into a program under test (LD_PRELOAD): gives the
 * devices named in MODEM_SHIM_DEVICES (comma-separated paths, pseudo-terminals
 * in practice) the RTS and DTR lines a pseudo-terminal lacks, and appends
 * every change to the file MODEM_SHIM_LOG, one line each:
 *
 *   PATH open rts=1 dtr=1      the open raised both, as a real tty's does
 *   PATH bic rts=0 dtr=0       TIOCMBIC; likewise bis, set, get
 *   PATH close rts=0 dtr=0     HUPCL dropped both at the close
 *
 * While the file MODEM_SHIM_GONE exists, modem ioctls fail with EIO, as on a
 * USB adapter that has been unplugged. While the file MODEM_SHIM_STUCK exists,
 * only clearing a line (TIOCMBIC) fails with EIO: an adapter that fails just
 * as the lines are to go off.
 *
 * A file named in MODEM_SHIM_HID (a plain file in practice) answers
 * HIDIOCGRAWINFO as a CM108 USB sound adapter's hidraw device does, so the
 * HID reports written to switch its GPIO pin land in that file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#define MAX_FD 1024

static const char* g_path[MAX_FD]; /* the tracked device an fd is open on */
static int g_hid[MAX_FD];          /* the fd is open on the MODEM_SHIM_HID file */
static int g_bits[MAX_FD];         /* its modem lines */

static const char* tracked_in(const char* list, const char* path);

static const char* tracked(const char* path) {
  return tracked_in(getenv("MODEM_SHIM_DEVICES"), path);
}

static const char* tracked_in(const char* list, const char* path) {
  if (!list || !path) return NULL;
  size_t n = strlen(path);
  const char* p = list;
  while (*p) {
    const char* end = strchr(p, ',');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    if (len == n && strncmp(p, path, n) == 0) {
      return p; /* the name inside the list, which lives as long as the process */
    }
    if (!end) break;
    p = end + 1;
  }
  return NULL;
}

static void log_event(int fd, const char* what) {
  const char* file = getenv("MODEM_SHIM_LOG");
  if (!file) return;
  int saved = errno;
  char line[600];
  size_t n = strcspn(g_path[fd], ",");
  int len = snprintf(line, sizeof line, "%.*s %s rts=%d dtr=%d\n", (int)n, g_path[fd], what,
                     (g_bits[fd] & TIOCM_RTS) ? 1 : 0, (g_bits[fd] & TIOCM_DTR) ? 1 : 0);
  int (*real_open)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  int out = real_open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (out >= 0) {
    if (write(out, line, (size_t)len) < 0) { /* nothing to be done */
    }
    close(out);
  }
  errno = saved;
}

static int after_open(int fd, const char* path) {
  if (fd < 0 || fd >= MAX_FD) return fd;
  g_hid[fd] = tracked_in(getenv("MODEM_SHIM_HID"), path) != NULL;
  const char* t = tracked(path);
  g_path[fd] = t;
  if (t) {
    g_bits[fd] = TIOCM_RTS | TIOCM_DTR;
    log_event(fd, "open");
  }
  return fd;
}

#define OPEN_LIKE(name)                                                                           \
  int name(const char* path, int flags, ...) {                                                    \
    mode_t mode = 0;                                                                              \
    if (flags & (O_CREAT | O_TMPFILE)) {                                                          \
      va_list ap;                                                                                 \
      va_start(ap, flags);                                                                        \
      mode = va_arg(ap, mode_t);                                                                  \
      va_end(ap);                                                                                 \
    }                                                                                             \
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return after_open(real(path, flags, mode), path);                                             \
  }
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(name)                                                                                   \
  int name(int dir, const char* path, int flags, ...) {                                                     \
    mode_t mode = 0;                                                                                        \
    if (flags & (O_CREAT | O_TMPFILE)) {                                                                    \
      va_list ap;                                                                                           \
      va_start(ap, flags);                                                                                  \
      mode = va_arg(ap, mode_t);                                                                            \
      va_end(ap);                                                                                           \
    }                                                                                                       \
    int (*real)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return after_open(real(dir, path, flags, mode), path);                                                  \
  }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  int (*real)(int, unsigned long, ...) = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  if (fd >= 0 && fd < MAX_FD && g_hid[fd] && request == HIDIOCGRAWINFO) {
    struct hidraw_devinfo* info = (struct hidraw_devinfo*)arg;
    info->bustype = 3; /* USB */
    info->vendor = 0x0d8c;
    info->product = 0x000c;
    return 0;
  }
  int modem = request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET || request == TIOCMGET;
  if (fd < 0 || fd >= MAX_FD || !g_path[fd] || !modem) return real(fd, request, arg);
  const char* gone = getenv("MODEM_SHIM_GONE");
  if (gone && access(gone, F_OK) == 0) {
    log_event(fd, "failed");
    errno = EIO;
    return -1;
  }
  const char* stuck = getenv("MODEM_SHIM_STUCK");
  if (request == TIOCMBIC && stuck && access(stuck, F_OK) == 0) {
    log_event(fd, "stuck");
    errno = EIO;
    return -1;
  }
  int* bits = (int*)arg;
  const char* what = "get";
  if (request == TIOCMBIS)
    g_bits[fd] |= *bits & (TIOCM_RTS | TIOCM_DTR), what = "bis";
  else if (request == TIOCMBIC)
    g_bits[fd] &= ~*bits, what = "bic";
  else if (request == TIOCMSET)
    g_bits[fd] = *bits & (TIOCM_RTS | TIOCM_DTR), what = "set";
  else
    *bits = g_bits[fd];
  if (request != TIOCMGET) log_event(fd, what);
  return 0;
}

int close(int fd) {
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
  if (fd >= 0 && fd < MAX_FD) g_hid[fd] = 0;
  if (fd >= 0 && fd < MAX_FD && g_path[fd]) {
    struct termios tio;
    if (tcgetattr(fd, &tio) == 0 && (tio.c_cflag & HUPCL)) g_bits[fd] = 0;
    log_event(fd, "close");
    g_path[fd] = NULL;
  }
  return real(fd);
}
