/* gpio_shim.c - preloaded into a program under test (LD_PRELOAD): the path
 * in GPIO_SHIM_CHIP (which need not exist) opens as a GPIO chip "shimchip"
 * with 32 lines named GPIO0 to GPIO31, answering the kernel's GPIO character
 * device ioctls (version 2) as the kernel does, and every request, change
 * and release goes to the file GPIO_SHIM_LOG, one line each:
 *
 *   request line=17 output=1 active-low=0 value=0   GPIO_V2_GET_LINE_IOCTL
 *   line=17 set value=1                            GPIO_V2_LINE_SET_VALUES_IOCTL
 *   line=17 release value=0                        the request's fd closed
 *
 * Values are the logical ones (active-low inverts them on the pin). Line 5
 * is in use by "other". While the file GPIO_SHIM_GONE exists, the line ioctls
 * fail with ENODEV, as after the chip has gone; while GPIO_SHIM_STUCK exists,
 * setting a line inactive fails with EIO. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define MAX_FD 1024
#define LINES 32
#define BUSY_LINE 5

static int g_chip[MAX_FD];  /* the fd is open on the shim's chip */
static int g_line[MAX_FD];  /* the fd is a line request: its offset + 1 */
static int g_value[MAX_FD]; /* its logical value */

static int (*real_open_fn(void))(const char*, int, ...) {
  return (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
}

static void log_line(const char* fmt, ...) {
  const char* file = getenv("GPIO_SHIM_LOG");
  if (!file) return;
  int saved = errno;
  char line[200];
  va_list ap;
  va_start(ap, fmt);
  int len = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  int out = real_open_fn()(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (out >= 0) {
    if (write(out, line, (size_t)len) < 0) { /* nothing to be done */
    }
    close(out);
  }
  errno = saved;
}

static int exists(const char* env) {
  const char* f = getenv(env);
  return f && access(f, F_OK) == 0;
}

static int is_chip(const char* path) {
  const char* c = getenv("GPIO_SHIM_CHIP");
  return c && path && strcmp(c, path) == 0;
}

static int fake_fd(void) {
  return real_open_fn()("/dev/null", O_RDWR | O_CLOEXEC);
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
    if (is_chip(path)) {                                                                          \
      int fd = fake_fd();                                                                         \
      if (fd >= 0 && fd < MAX_FD) g_chip[fd] = 1;                                                 \
      return fd;                                                                                  \
    }                                                                                             \
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return real(path, flags, mode);                                                               \
  }
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define ACCESS_LIKE(name)                                                               \
  int name(const char* path, int mode) {                                                \
    if (is_chip(path)) return 0;                                                        \
    int (*real)(const char*, int) = (int (*)(const char*, int))dlsym(RTLD_NEXT, #name); \
    return real(path, mode);                                                            \
  }
ACCESS_LIKE(access)

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  int (*real)(int, unsigned long, ...) = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  if (fd < 0 || fd >= MAX_FD || (!g_chip[fd] && !g_line[fd])) return real(fd, request, arg);
  if (g_chip[fd] && request == GPIO_GET_CHIPINFO_IOCTL) {
    struct gpiochip_info* info = (struct gpiochip_info*)arg;
    memset(info, 0, sizeof *info);
    strcpy(info->name, "gpiochip99");
    strcpy(info->label, "shimchip");
    info->lines = LINES;
    return 0;
  }
  if (g_chip[fd] && request == GPIO_V2_GET_LINEINFO_IOCTL) {
    struct gpio_v2_line_info* li = (struct gpio_v2_line_info*)arg;
    unsigned off = li->offset;
    if (off >= LINES) {
      errno = EINVAL;
      return -1;
    }
    memset(li, 0, sizeof *li);
    li->offset = off;
    snprintf(li->name, sizeof li->name, "GPIO%u", off);
    if (off == BUSY_LINE) {
      li->flags = GPIO_V2_LINE_FLAG_USED;
      strcpy(li->consumer, "other");
    }
    for (int f = 0; f < MAX_FD; ++f)
      if (g_line[f] == (int)off + 1) {
        li->flags = GPIO_V2_LINE_FLAG_USED;
        strcpy(li->consumer, "trabinex");
      }
    return 0;
  }
  if (g_chip[fd] && request == GPIO_V2_GET_LINE_IOCTL) {
    struct gpio_v2_line_request* req = (struct gpio_v2_line_request*)arg;
    unsigned off = req->offsets[0];
    if (req->num_lines != 1 || off >= LINES || off == BUSY_LINE) {
      errno = off == BUSY_LINE ? EBUSY : EINVAL;
      return -1;
    }
    int value = -1;
    for (unsigned a = 0; a < req->config.num_attrs; ++a)
      if (req->config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES &&
          (req->config.attrs[a].mask & 1))
        value = (int)(req->config.attrs[a].attr.values & 1);
    int lfd = fake_fd();
    if (lfd < 0 || lfd >= MAX_FD) return -1;
    g_line[lfd] = (int)off + 1;
    g_value[lfd] = value < 0 ? 0 : value;
    req->fd = lfd;
    log_line("request line=%u output=%d active-low=%d value=%d\n", off,
             (req->config.flags & GPIO_V2_LINE_FLAG_OUTPUT) ? 1 : 0,
             (req->config.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) ? 1 : 0, value);
    return 0;
  }
  if (g_line[fd] && (request == GPIO_V2_LINE_SET_VALUES_IOCTL || request == GPIO_V2_LINE_GET_VALUES_IOCTL)) {
    struct gpio_v2_line_values* v = (struct gpio_v2_line_values*)arg;
    if (exists("GPIO_SHIM_GONE")) {
      log_line("line=%d failed\n", g_line[fd] - 1);
      errno = ENODEV;
      return -1;
    }
    if (request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
      v->bits = (__u64)g_value[fd];
      return 0;
    }
    if (!(v->mask & 1)) return 0;
    int value = (int)(v->bits & 1);
    if (value == 0 && exists("GPIO_SHIM_STUCK")) {
      log_line("line=%d stuck\n", g_line[fd] - 1);
      errno = EIO;
      return -1;
    }
    if (value != g_value[fd]) {
      g_value[fd] = value;
      log_line("line=%d set value=%d\n", g_line[fd] - 1, value);
    }
    return 0;
  }
  errno = ENOTTY;
  return -1;
}

int close(int fd) {
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
  if (fd >= 0 && fd < MAX_FD) {
    if (g_line[fd]) log_line("line=%d release value=%d\n", g_line[fd] - 1, g_value[fd]);
    g_line[fd] = 0;
    g_chip[fd] = 0;
  }
  return real(fd);
}
