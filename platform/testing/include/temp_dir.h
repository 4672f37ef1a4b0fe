// temp_dir.h - the tests' temporary directory: fresh for each use, removed
// with all it holds (unreadable or unwritable parts too) at the end of scope.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace platform::testing {

class TempDir {
 public:
  //  TempDir - "<temp dir>/<prefix>XXXXXX", made unique by mkdtemp
  explicit TempDir(const std::string& prefix = "cw-test-") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    m_path = tmpl;
    m_dir = tmpl;
  }
  ~TempDir() {
    // A test may have taken permissions away (to make a write fail): give
    // them back on the way down, so that everything can be removed.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::permissions(m_path, std::filesystem::perms::all, ec);
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  const std::string& dir() const { return m_dir; }  // without a closing slash
  //  path - the path of name inside the directory
  std::string path(const std::string& name) const { return m_dir + "/" + name; }
  std::string operator/(const std::string& name) const { return path(name); }

  //  put - a file with exactly these bytes (directories made as needed); its path
  std::string put(const std::string& name, const std::string& bytes) const {
    std::string p = path(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  //  entries - the names in the directory (or a subdirectory), sorted, one per line
  std::string entries(const std::string& sub = "") const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(sub.empty() ? m_path : std::filesystem::path(path(sub))))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (auto& n : names) out += n + "\n";
    return out;
  }

 private:
  std::filesystem::path m_path;
  std::string m_dir;
};

}  // namespace platform::testing
