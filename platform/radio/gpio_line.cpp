// gpio_line.cpp - a GPIO line through the kernel's GPIO character device,
// version 2 of its interface (<linux/gpio.h>, GPIO_V2_GET_LINE_IOCTL).
//
// The ioctls are used directly: Debian 12's libgpiod (1.6) has only the old
// version 1 interface, which is deprecated in the kernel, and libgpiod 2 has
// a different API; the four calls needed here are plain system calls, which
// the emergency stop on a fatal signal needs anyway. The sysfs interface
// (/sys/class/gpio) is gone from current kernels.
//
// The kernel makes no promise about a line's level once it is released, so
// the line is driven inactive explicitly before every release.
#include "gpio_line.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

constexpr const char CONSUMER[] = "trabinex";  // the line's user, as gpioinfo shows it

bool all_digits(const std::string& s) {
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

//  chip_label - the chip's label (e.g. "pinctrl-rp1"), "" when it is none
std::string chip_label(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return "";
  gpiochip_info info{};
  const bool ok = ::ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0;
  ::close(fd);
  return ok ? std::string(info.label, strnlen(info.label, sizeof info.label)) : "";
}

//  find_chip - the chip's device: a name or number as in gpio_chip_path, or
//  else the chip of that label (the Pi 5's header is "pinctrl-rp1")
std::string find_chip(const std::string& chip) {
  const std::string path = gpio_chip_path(chip);
  if (::access(path.c_str(), F_OK) == 0 || chip.find('/') != std::string::npos || all_digits(chip))
    return path;
  std::vector<std::string> names;
  if (DIR* d = ::opendir("/dev")) {
    while (dirent* e = ::readdir(d))
      if (std::strncmp(e->d_name, "gpiochip", 8) == 0) names.push_back(std::string("/dev/") + e->d_name);
    ::closedir(d);
  }
  for (const std::string& n : names)
    if (chip_label(n) == chip) return n;
  return path;
}

class GpioLine final : public TxLine {
 public:
  GpioLine(int fd, std::string what) : m_fd(fd), m_what(std::move(what)) {}
  ~GpioLine() override {
    // Inactive before the release: the kernel does not say what a released
    // line does.
    emergency_off();
    ::close(m_fd);
  }

  void set(bool active) override {
    gpio_v2_line_values v{};
    v.mask = 1;
    v.bits = active ? 1 : 0;
    if (::ioctl(m_fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v) != 0)
      throw LineError(m_what + ": cannot switch the line " + (active ? "on" : "off") + ": " +
                      std::strerror(errno));
  }

  void check() override {
    gpio_v2_line_values v{};
    v.mask = 1;
    if (::ioctl(m_fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &v) != 0)
      throw LineError(m_what + ": the GPIO line has gone: " + std::strerror(errno));
  }

  void emergency_off() noexcept override {
    const int saved = errno;
    gpio_v2_line_values v{};
    v.mask = 1;
    v.bits = 0;
    (void)::ioctl(m_fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v);
    errno = saved;
  }

 private:
  int m_fd;  // the line request's descriptor
  std::string m_what;
};

}  // namespace

std::string gpio_chip_path(const std::string& chip) {
  if (chip.find('/') != std::string::npos) return chip;
  if (all_digits(chip)) return "/dev/gpiochip" + chip;
  return "/dev/" + chip;
}

std::unique_ptr<TxLine> open_gpio_line(const LineSpec& spec) {
  const std::string path = find_chip(spec.device);
  const int chip = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (chip < 0) throw LineError("cannot open " + path + ": " + std::strerror(errno));
  auto fail = [&](const std::string& why) {
    ::close(chip);
    throw LineError(why);
  };
  gpiochip_info info{};
  if (::ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info) != 0)
    fail(path + " is not a GPIO chip: " + std::strerror(errno));
  // The line by its number on the chip, or by its name (e.g. GPIO17).
  uint32_t offset = 0;
  gpio_v2_line_info li{};
  if (all_digits(spec.gpio_line)) {
    offset = uint32_t(std::stoul(spec.gpio_line));
    if (offset >= info.lines)
      fail(path + " has the lines 0 to " + std::to_string(info.lines ? info.lines - 1 : 0) + ", not " +
           spec.gpio_line);
    li.offset = offset;
    if (::ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &li) != 0)
      fail(path + ": line " + spec.gpio_line + ": " + std::strerror(errno));
  } else {
    bool found = false;
    for (uint32_t o = 0; o < info.lines && !found; ++o) {
      li = gpio_v2_line_info{};
      li.offset = o;
      if (::ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &li) != 0) continue;
      if (spec.gpio_line == std::string(li.name, strnlen(li.name, sizeof li.name))) {
        found = true;
        offset = o;
      }
    }
    if (!found) fail(path + " has no line named " + spec.gpio_line + " (gpioinfo lists them)");
  }
  if (li.flags & GPIO_V2_LINE_FLAG_USED) {
    const std::string user(li.consumer, strnlen(li.consumer, sizeof li.consumer));
    fail(path + ": line " + spec.gpio_line + " is in use" + (user.empty() ? "" : " by " + user));
  }
  // An output that is inactive from the moment it is one.
  gpio_v2_line_request req{};
  req.offsets[0] = offset;
  req.num_lines = 1;
  std::memcpy(req.consumer, CONSUMER, sizeof CONSUMER);
  req.config.flags = GPIO_V2_LINE_FLAG_OUTPUT | (spec.inverted ? GPIO_V2_LINE_FLAG_ACTIVE_LOW : 0);
  req.config.num_attrs = 1;
  req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  req.config.attrs[0].attr.values = 0;
  req.config.attrs[0].mask = 1;
  if (::ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &req) != 0)
    fail(path + ": cannot take line " + spec.gpio_line + " as an output: " + std::strerror(errno));
  ::close(chip);
  return std::make_unique<GpioLine>(req.fd, "GPIO " + spec.text);
}

}  // namespace platform
