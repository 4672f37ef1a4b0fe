// scratch.h - a scratch directory for a test, removed with everything in it,
// and what the converter's tests read back from it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_dir.h"

namespace plindo::testing {

// Scratch - the test kit's temporary directory: dir(), path(name), put(name, bytes), entries().
using Scratch = platform::testing::TempDir;

//  slurp - a file's bytes; "<missing>" when it cannot be read
inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "<missing>";
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

//  mode_of - a file's permission bits, -1 when it is missing
inline int mode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}  // namespace plindo::testing
