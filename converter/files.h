// files.h - the converter's file operations on Linux: the search for the input,
// splitting and joining path names, and an output file that appears only when
// it is complete.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plindo {

// The parts of a path name. Linux has no drive letters: "/" separates the
// directories, and the extension is the last dot of the last component on
// (a leading dot, as in ".profile", belongs to the base name).
struct PathParts {
  std::string dir;   // up to and including the last "/", or empty
  std::string file;  // base name
  std::string ext;   // from the last dot on, or empty
};

//  fnsplit - path into its parts
PathParts fnsplit(std::string_view path);
//  fnmerge - the parts joined into a path
std::string fnmerge(const PathParts& parts);

//  searchpath - the first existing file under name: first as given (relative to
//  the current directory), then, for a name without "/", in each directory of
//  path_list (":"-separated; an empty entry is the current directory). "" when
//  nothing is found, when the name has "*" or "?" in it or no base name, with
//  errno telling why (ENOENT, ENAMETOOLONG, EACCES, ...).
std::string searchpath(const std::string& name, const std::optional<std::string>& path_list);

//  reserve_room - room for about size bytes set aside in the empty file open
//  on fd, its size left at 0, on file systems that then write a large file
//  faster (ext4 and XFS allocate its blocks at once instead of page by page
//  as they are written); nothing on others, for less than a MiB, or when the
//  room is not there (that only loses the gain: the writing reports a full
//  disk as before). OutputFile::commit gives back what the output left unused.
void reserve_room(int fd, uint64_t size);

// OutputFile - the output written beside its final name: the bytes go to a
// temporary file in the same directory, which commit() renames over the name.
// Until then an existing file of that name stays as it was; discard() or the
// destructor removes the temporary file.
class OutputFile {
 public:
  // Failure codes beyond errno.
  static constexpr int NOT_REGULAR = -1;  // the name is held by a device, FIFO or socket

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { discard(); }

  //  open - checks that path can take the output (an existing file must be a
  //  writable regular file) and creates the temporary file; 0, an errno, or NOT_REGULAR
  int open(const std::string& path);
  //  fd - the temporary file, -1 when none is open
  int fd() const { return m_fd; }
  //  commit - the temporary file, closed and given the mode of the file it
  //  replaces (and no more blocks than its bytes need), takes the name; 0 or
  //  an errno (then nothing has changed)
  int commit();
  //  discard - the temporary file closed and removed
  void discard();
  //  temp_path - where the bytes go until commit (for tests)
  const std::string& temp_path() const { return m_temp; }

 private:
  std::string m_target;    // the name the output gets (a symbolic link's target)
  std::string m_temp;      // the temporary file
  int m_fd = -1;           // open on m_temp
  bool m_existed = false;  // m_target existed: its mode and owner are kept
  mode_t m_mode = 0;       // its permission bits
  uid_t m_uid = 0;         // and owner
  gid_t m_gid = 0;
};

}  // namespace plindo
