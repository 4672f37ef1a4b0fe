// fresh_dir.h - a new, empty directory for one test case, and files put in it.
// Every directory made is removed with its contents when the test program
// ends, so no run ever finds an earlier run's files.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace beacon_test {

//  fresh_dir - "<temp dir>/<tag>XXXXXX/", made unique by mkdtemp
inline std::string fresh_dir(const std::string& tag) {
  static std::vector<std::unique_ptr<platform::testing::TempDir>> made;  // removed at the program's end
  made.push_back(std::make_unique<platform::testing::TempDir>(tag));
  return made.back()->dir() + "/";
}

//  write_file - a file with exactly these bytes
inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace beacon_test
