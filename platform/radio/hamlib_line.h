// hamlib_line.h - PTT through Hamlib: a radio's CAT port, a rigctld daemon on
// the network, or the GPIO pin of a CM108 USB sound adapter.
#pragma once

#include <memory>
#include <string>

#include "tx_line.h"

namespace platform {

//  open_hamlib_ptt - opens the rig that spec names (kind hamlib, rigctld or
//  cm108) and switches its PTT off before anything else; throws LineError
std::unique_ptr<TxLine> open_hamlib_ptt(const LineSpec& spec);

//  timed_line - inner's calls on a thread of their own, each failing after
//  RIG_DEADLINE_MS (Hamlib has no deadline per call); what starts its messages
std::unique_ptr<TxLine> timed_line(std::unique_ptr<TxLine> inner, const std::string& what);

//  hamlib_version_text - the library's version text, e.g. "Hamlib 4.5.4 ..."
std::string hamlib_version_text();

}  // namespace platform
