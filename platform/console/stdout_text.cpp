// stdout_text.cpp - help and version texts on standard output, write errors reported.
#include "stdout_text.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "unix_util.h"

namespace platform {

bool print_stdout(const char* prog, std::string_view text) {
  std::fflush(stdout);  // anything the program put there before comes first
  const int err = write_all(STDOUT_FILENO, text);
  if (err == 0) return true;
  std::fprintf(stderr, "%s: write error: %s\n", prog, std::strerror(err));
  return false;
}

}  // namespace platform
