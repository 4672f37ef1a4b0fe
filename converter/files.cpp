// files.cpp - searching, splitting and joining names, and the output's
// temporary file.
#include "files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace plindo {

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Six characters for a temporary name, different on every call.
std::string random_suffix() {
  static const char ALNUM[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static uint64_t counter = 0;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t x = uint64_t(ts.tv_nsec) ^ uint64_t(ts.tv_sec) << 30 ^ uint64_t(getpid()) << 40 ^
               ++counter * 0x9E3779B97F4A7C15ull;
  x ^= x >> 31, x *= 0xBF58476D1CE4E5B9ull, x ^= x >> 29;
  std::string s;
  for (int k = 0; k < 6; ++k, x /= 62) s += ALNUM[x % 62];
  return s;
}

constexpr const char* TEMP_PREFIX = ".plindo-";  // temporary output files start so
constexpr int TEMP_TRIES = 100;                  // names tried before giving up

}  // namespace

PathParts fnsplit(std::string_view path) {
  PathParts p;
  size_t slash = path.rfind('/');
  std::string_view comp = path;
  if (slash != std::string_view::npos) {
    p.dir = std::string(path.substr(0, slash + 1));
    comp = path.substr(slash + 1);
  }
  size_t dot = comp.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || comp == "..") {
    p.file = std::string(comp);
  } else {
    p.file = std::string(comp.substr(0, dot));
    p.ext = std::string(comp.substr(dot));
  }
  return p;
}

std::string fnmerge(const PathParts& parts) {
  return parts.dir + parts.file + parts.ext;
}

std::string searchpath(const std::string& name, const std::optional<std::string>& path_list) {
  if (name.find_first_of("*?") != std::string::npos || fnsplit(name).file.empty()) {
    errno = ENOENT;
    return "";
  }
  if (name.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return "";
  }
  if (exists(name)) return name;
  int err = errno;
  // Only a bare name goes along the PATH: with a directory in it, a mistyped
  // one must not lead to a file of that name somewhere else.
  if (name.find('/') == std::string::npos && path_list) {
    const std::string& list = *path_list;
    size_t start = 0;
    for (;;) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      std::string dir = list.substr(start, end - start);
      std::string cand = dir.empty() ? name : dir + (dir.back() == '/' ? "" : "/") + name;
      if (cand.size() < PATH_MAX && exists(cand)) return cand;
      if (end == list.size()) break;
      start = end + 1;
    }
  }
  errno = err;
  return "";
}

int OutputFile::open(const std::string& path) {
  discard();
  m_existed = false;
  m_target = path;
  // Through a symbolic link the output goes where it points, as a plain open would write it.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      m_target = real;
      std::free(real);
    }
  }
  if (stat(m_target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return NOT_REGULAR;
    // The file would be replaced, not written: still, one that may not be
    // written is refused, as opening it for writing would be.
    int probe = ::open(m_target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) return errno;
    ::close(probe);
    m_existed = true;
    m_mode = st.st_mode & 07777;
    m_uid = st.st_uid;
    m_gid = st.st_gid;
  } else if (errno != ENOENT) {
    return errno;
  }
  std::string dir = fnsplit(m_target).dir;
  for (int t = 0; t < TEMP_TRIES; ++t) {
    m_temp = dir + TEMP_PREFIX + random_suffix();
    // A new output gets the permissions the umask leaves (0666 less it), as
    // any new file does; one that replaces a file is made with that file's
    // permissions from the start (commit sets them exactly), so that nobody
    // may read the converted text meanwhile who may not read the old one.
    const mode_t mode = m_existed ? (m_mode & 0777) : 0666;
    m_fd = ::open(m_temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    if (m_fd >= 0) return 0;
    if (errno != EEXIST) break;
  }
  int err = errno;
  m_temp.clear();
  return err;
}

void reserve_room(int fd, uint64_t size) {
  constexpr uint64_t WORTH_IT = 1 << 20;
  struct statfs fs {};
  if (size < WORTH_IT || size > uint64_t(INT64_MAX) || fstatfs(fd, &fs) != 0) return;
  // Only where it pays: on tmpfs, for one, the pages would be cleared first
  // and then written over.
  if (fs.f_type != EXT4_SUPER_MAGIC && fs.f_type != XFS_SUPER_MAGIC) return;
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) != 0) {
    // A disk short of the room may have given part of it: all back.
    if (ftruncate(fd, 0) != 0) {
      // The file is empty and stays so; the room goes with it at the latest.
    }
  }
}

int OutputFile::commit() {
  if (m_fd < 0) return EBADF;
  int err = 0;
  // Room set aside beyond the output's end is given back (a truncation to
  // the size it has frees the blocks past it).
  struct stat now {};
  if (fstat(m_fd, &now) == 0 && now.st_blocks * 512 > now.st_size + now.st_blksize &&
      ftruncate(m_fd, now.st_size) != 0)
    err = errno;
  if (m_existed) {
    struct stat st {};
    if (fstat(m_fd, &st) == 0 && (st.st_uid != m_uid || st.st_gid != m_gid)) {
      if (fchown(m_fd, m_uid, m_gid) != 0) {
        // Only root may give a file away: otherwise the new file stays ours.
      }
    }
    if (fchmod(m_fd, m_mode) != 0) err = errno;
  }
  // No fsync: the output can always be made again from the input, which is
  // never touched, and a failure the system reports only at close is caught here.
  if (::close(m_fd) != 0 && !err) err = errno;
  m_fd = -1;
  if (!err && rename(m_temp.c_str(), m_target.c_str()) != 0) err = errno;
  if (err) {
    unlink(m_temp.c_str());
  }
  m_temp.clear();
  return err;
}

void OutputFile::discard() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_temp.empty()) unlink(m_temp.c_str());
  m_temp.clear();
}

}  // namespace plindo
