// scratch.h - a scratch directory for a test, removed with everything in it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace plindo::testing {

class Scratch {
 public:
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "plindo-test-XXXXXX").string();
    char* d = mkdtemp(tmpl.data());
    if (!d) std::abort();
    m_dir = d;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::permissions(m_dir, std::filesystem::perms::all, ec);
    std::filesystem::remove_all(m_dir, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& dir() const { return m_dir; }
  std::string path(const std::string& name) const { return m_dir + "/" + name; }

  //  put - a file with these bytes (directories made as needed); its path
  std::string put(const std::string& name, const std::string& bytes) const {
    std::string p = path(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  //  entries - the names in the directory (or a subdirectory), sorted, one per line
  std::string entries(const std::string& sub = "") const {
    std::string out;
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(sub.empty() ? m_dir : path(sub)))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (auto& n : names) out += n + "\n";
    return out;
  }

 private:
  std::string m_dir;
};

//  slurp - a file's bytes; "<missing>" when it cannot be read
inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "<missing>";
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

//  mode_of - a file's permission bits, -1 when it is missing
inline int mode_of(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}  // namespace plindo::testing
