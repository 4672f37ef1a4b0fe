// rigctld_line.h - PTT through a rigctld daemon, spoken to directly on its
// TCP socket, every command with its own deadline.
#pragma once

#include <memory>

#include "tx_line.h"

namespace platform {

//  open_rigctld_ptt - connects to the daemon spec names (kind rigctld) and
//  switches its PTT off before anything else; throws LineError
std::unique_ptr<TxLine> open_rigctld_ptt(const LineSpec& spec);

}  // namespace platform
