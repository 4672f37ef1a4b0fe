// fresh_dir.h - a new, empty directory for one test case, and files put in it.
// Every directory made is removed with its contents when the test program
// ends, so no run ever finds an earlier run's files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace beacon_test {

//  fresh_dir - "<temp dir>/<tag>XXXXXX/", made unique by mkdtemp
inline std::string fresh_dir(const std::string& tag) {
  struct Made {
    std::vector<std::string> dirs;
    ~Made() {
      for (const std::string& d : dirs) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
      }
    }
  };
  static Made made;
  std::string tmpl = ::testing::TempDir() + tag + "XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  made.dirs.push_back(tmpl);
  return tmpl + "/";
}

//  write_file - a file with exactly these bytes
inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace beacon_test
