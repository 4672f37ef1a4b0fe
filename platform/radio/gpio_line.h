// gpio_line.h - a PTT or key line on one line of a GPIO chip (a Raspberry
// Pi's header pins), through the kernel's GPIO character device.
#pragma once

#include <memory>
#include <string>

#include "tx_line.h"

namespace platform {

//  gpio_chip_path - the device a chip is given as: a path as it is,
//  "gpiochip4" or "4" as /dev/gpiochip4
std::string gpio_chip_path(const std::string& chip);

//  open_gpio_line - requests the line spec names (kind gpio) as an output
//  that starts inactive; throws LineError
std::unique_ptr<TxLine> open_gpio_line(const LineSpec& spec);

}  // namespace platform
