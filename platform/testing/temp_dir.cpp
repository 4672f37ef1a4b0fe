// temp_dir.cpp - the tests' temporary directory.
#include "temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace platform::testing {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
  m_path = tmpl;
  m_dir = tmpl;
}

TempDir::~TempDir() {
  // A test may have taken permissions away (to make a write fail): give them
  // back on the way down, so that everything can be removed.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::permissions(m_path, fs::perms::all, ec);
  fs::remove_all(m_path, ec);
}

std::string TempDir::path(const std::string& name) const {
  return m_dir + "/" + name;
}

std::string TempDir::put(const std::string& name, const std::string& bytes) const {
  std::string p = path(name);
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

std::string TempDir::entries(const std::string& sub) const {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(sub.empty() ? m_path : fs::path(path(sub))))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (auto& n : names) out += n + "\n";
  return out;
}

}  // namespace platform::testing
