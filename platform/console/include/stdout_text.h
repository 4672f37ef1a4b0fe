// stdout_text.h - a program's --help or --version text on standard output,
// with a failed write reported rather than ignored.
#pragma once

#include <string_view>

namespace platform {

//  print_stdout - text written to standard output at once; false when not all
//  of it could be written (a full disk, /dev/full), after "prog: write error:
//  <reason>" on standard error
bool print_stdout(const char* prog, std::string_view text);

}  // namespace platform
