// temp_dir.h - the tests' temporary directory: fresh for each use, removed
// with all it holds (unreadable or unwritable parts too) at the end of scope.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace platform::testing {

class TempDir {
 public:
  //  TempDir - "<temp dir>/<prefix>XXXXXX", made unique by mkdtemp; throws when it cannot
  explicit TempDir(const std::string& prefix = "cw-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  const std::string& dir() const { return m_dir; }  // without a closing slash
  //  path - the path of name inside the directory
  std::string path(const std::string& name) const;
  std::string operator/(const std::string& name) const { return path(name); }

  //  put - a file with exactly these bytes (directories made as needed); its path
  std::string put(const std::string& name, const std::string& bytes) const;
  //  entries - the names in the directory (or a subdirectory), sorted, one per line
  std::string entries(const std::string& sub = "") const;

 private:
  std::filesystem::path m_path;
  std::string m_dir;
};

//  read_text - a file's whole contents ("" when it cannot be read)
inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace platform::testing
