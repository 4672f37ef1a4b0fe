// progpath.cpp - finding the program file and a file beside it.
#include "progpath.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace beacon {

std::string self_exe() {
  char buf[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the returned length; a failed
  // or empty read gives "".
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, size_t(n));
}

namespace {
bool is_program(const std::string& path) {
  struct stat st {};
  // A directory usually passes the X_OK test too, so the regular-file test is what keeps one out.
  // stat follows links, so a link to an executable counts.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string join(const std::string& dir, const std::string& name) {
  // An empty dir leaves the name bare, which the system resolves against the current directory; a
  // "/" put in front would point at the root instead.
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string current_dir() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char holds for bytes
  // above 127 where char is signed.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

std::string search_program(const std::string& name, const std::string& cwd, const std::string& path_list) {
  if (std::string here = join(cwd, name); is_program(here)) return here;
  if (path_list.empty()) return "";  // no PATH at all, not one empty entry
  size_t start = 0;
  // The test is <= so that a trailing colon still yields its empty last entry. With "/bin:" the
  // first pass ends at 4, start becomes 5, equal to the size, and the second pass looks in cwd;
  // start is then 6 and the loop ends.
  while (start <= path_list.size()) {
    size_t end = path_list.find(':', start);
    if (end == std::string::npos) end = path_list.size();
    std::string dir = path_list.substr(start, end - start);
    std::string cand = join(dir.empty() ? cwd : dir, name);
    if (is_program(cand)) return cand;
    start = end + 1;
  }
  return "";
}

std::string find_program() {
  if (std::string p = self_exe(); !p.empty()) return p;
  const char* path = std::getenv("PATH");
  // An unset PATH is passed as "", which limits the search to the current directory.
  return search_program(PROGRAM_NAME, current_dir(), path ? path : "");
}

std::string match_in_dir(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return "";
  // The names are copied because a dirent may be overwritten by the next readdir and is gone after
  // closedir.
  std::vector<std::string> hits;  // names equal to name but for case
  while (dirent* e = readdir(d))
    if (strcasecmp(e->d_name, name.c_str()) == 0) hits.emplace_back(e->d_name);
  closedir(d);
  if (hits.empty()) return "";
  // Rank: files before anything else (a directory of that name cannot be
  // read), then the name as given, its lower-case and upper-case spellings, the rest.
  auto rank = [&](const std::string& h) {
    struct stat st {};
    // The penalty of 4 exceeds the worst spelling rank, 3, so a regular file in any spelling beats
    // a directory spelled exactly as given (3 against 4).
    int dir_penalty = (stat(join(dir, h).c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? 0 : 4;
    if (h == name) return dir_penalty + 0;
    if (h == lower(name)) return dir_penalty + 1;
    if (h == upper(name)) return dir_penalty + 2;
    return dir_penalty + 3;
  };
  std::pair<int, std::string> best{INT_MAX, ""};  // each name ranked once: ranking stats it
  // Pairs compare by rank, then by name, so the result does not depend on readdir's order. Asked
  // for "trabinex.cfg", "Trabinex.cfg" and "TRABINEX.cfg" both rank 3, and the latter wins because
  // 'R' sorts before 'r'.
  for (const std::string& h : hits) best = std::min(best, std::pair{rank(h), h});
  return join(dir, best.second);
}

std::vector<std::string> config_fallbacks(const char* xdg_config_home, const char* home,
                                          const char* sysconfdir) {
  std::vector<std::string> out;
  // A relative XDG_CONFIG_HOME is to be ignored; so is a HOME that is not absolute.
  if (xdg_config_home && xdg_config_home[0] == '/')
    out.push_back(join(xdg_config_home, "trabinex/") + CONFIG_NAME);
  else if (home && home[0] == '/')
    out.push_back(join(home, ".config/trabinex/") + CONFIG_NAME);
  // This entry is added in every case, so the list has one or two places and is never empty.
  out.push_back(join(sysconfdir && sysconfdir[0] ? sysconfdir : SYSTEM_CONFIG_DIR, CONFIG_NAME));
  return out;
}

std::vector<std::string> config_fallbacks() {
  return config_fallbacks(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"),
                          std::getenv("TRABINEX_SYSCONFDIR"));
}

std::string unusable_reason(const std::string& path, bool dirs_refused) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return dirs_refused ? "a directory, not a file" : "";
  // Devices are turned away before the open below, since merely opening one can act on it.
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode)) return "a device, not a file";
  if (S_ISFIFO(st.st_mode)) return "";  // opening it would wait for a writer: taken as it comes
  // Only a real open shows whether permissions allow reading; the descriptor is closed again at
  // once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return "";
}

std::string example_text(const std::string& program) {
  size_t slash = program.rfind('/');
  if (slash == std::string::npos) return "";
  // Two path components are cut off: "/usr/bin/trabinex" gives "/usr/bin", then "/usr". A path
  // with fewer than two slashes, such as "bin/trabinex", gives "".
  std::string bin = program.substr(0, slash);  // PREFIX/bin
  slash = bin.rfind('/');
  if (slash == std::string::npos) return "";
  const std::string cand = bin.substr(0, slash) + "/share/doc/trabinex/examples/" + CONFIG_NAME;
  struct stat st {};
  return ::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? cand : "";
}

std::vector<std::string> search_report(const ConfigSearch& search, const std::string& example) {
  std::vector<std::string> out;
  if (search.opened) {
    if (!search.problem.empty() && !search.places.empty()) {
      // The opened file is the last place recorded, as the search stops there.
      const std::string& path = search.places.back().path;
      const std::string why = unusable_reason(path, true);  // a directory reads as empty
      out.push_back(path + ": " + (why.empty() ? search.problem : why));
    }
    return out;
  }
  if (search.given) {
    // A path given by --config gets this one line, without the list of places or the advice on how
    // to begin.
    if (!search.places.empty()) out.push_back(search.places.back().path + ": " + search.places.back().why);
    return out;
  }
  out.emplace_back("no beacon text could be read; looked for it in this order:");
  for (const ConfigSearch::Place& p : search.places) out.push_back("  " + p.path + ": " + p.why);
  if (!example.empty())
    out.push_back(
        "to begin, copy the sample text and put your own between TX= and *: mkdir -p "
        "~/.config/trabinex && cp " +
        example + " ~/.config/trabinex/");
  else
    out.emplace_back("to begin, write ~/.config/trabinex/" + std::string(CONFIG_NAME) +
                     " holding TX=, your text and * (e.g. TX=vvv de dl0xyz*)");
  out.push_back("a service trabinex@NAME reads " + std::string(SYSTEM_CONFIG_DIR) +
                "/NAME.cfg instead; trabinex --show-config shows what would be read");
  return out;
}

}  // namespace beacon
