// service.cpp - telling whether a service manager's journal takes the output.
#include "service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace beacon {

namespace {
//  names_fd - JOURNAL_STREAM's "DEVICE:INODE" is the file open as fd
bool names_fd(const char* journal_stream, int fd) {
  uintmax_t dev = 0, ino = 0;
  if (std::sscanf(journal_stream, "%ju:%ju", &dev, &ino) != 2) return false;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && uintmax_t(st.st_dev) == dev && uintmax_t(st.st_ino) == ino;
}
}  // namespace

bool output_to_journal() {
  // systemd sets JOURNAL_STREAM for a service whose output goes to the
  // journal; a program started from such a service's shell inherits it with
  // other output, hence the check of the stream itself. NOTIFY_SOCKET alone
  // (a notify service whose output goes elsewhere) counts when the output is
  // no terminal.
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream && (names_fd(stream, STDOUT_FILENO) || names_fd(stream, STDERR_FILENO))) return true;
  const char* notify = std::getenv("NOTIFY_SOCKET");
  return notify && *notify && ::isatty(STDOUT_FILENO) != 1 && ::isatty(STDERR_FILENO) != 1;
}

}  // namespace beacon
