// ausl.cpp - the beacon text file reader: finds the configuration file beside
// the program, searches it for the key "TX=" and reads the text up to "*".
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "breaks.h"
#include "progpath.h"
#include "trabinex.h"

namespace beacon {

namespace {
// The messages; the file names in them are fixed, whatever file was read.
const char* const M1 = "\r\n\r\n\r\n\r\n\r\n            Datei \"TRABINEX.CFG\" nicht vorhanden!!!";
const char* const M2 = "\r\n\r\n\r\n\r\n       Fehler der Datei \"trabinex.cfg\" !!!";
const char* const M3 = "\r\n       Morse-Text nicht vorhanden !";
const char* const M4 = "\r\n       Fehler liegt beim Lesen der Datei !";
const char* const M5 = "\r\n       Es wurde bis zum Schlu\xE1 gelesen und nichts gefunden !";
const char* const M6 = "\r\n       Es fehlt eine Angabe, die ben\x94tigt wird.";
const char* const M7 = "\r\n       Ein Text ist l\x84nger als 100 Zeichen !";
const char* const M8 = "\r\n       Vielleicht das Sternchen vergessen !";

const char* const NO_FILE[] = {M1, nullptr};
const char* const NO_KEY[] = {M2, M3, nullptr};
const char* const NO_END[] = {M2, M4, M5, M6, nullptr};
const char* const TOO_LONG[] = {M2, M7, M8, nullptr};

constexpr float MESSAGE_PAUSE_MS = 5000.0f;  // how long a failure stays on the screen
constexpr int16_t TEXT_MAX = 99;             // text bytes; the end mark takes the 100th place
// The key is looked for in the first MiB of the file: the text belongs near
// its start, and a huge file (or one that never ends) is not read to its end.
// Behind a key found there, the text, its end mark and one more byte may follow.
constexpr size_t SEARCH_LIMIT = size_t(1) << 20;
constexpr size_t READ_LIMIT = SEARCH_LIMIT + TEXT_MAX + 2;
constexpr int PIPE_WAIT_MS = 100;  // a pipe without data yet is polled so often for a break

// A device (/dev/zero, a terminal) is no beacon text file: opening it may have
// effects and reading it may never end. Regular files, directories (read as
// empty) and pipes (read as they come) are taken.
bool is_device(const struct stat& st) {
  return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode);
}
}  // namespace

void Trabinex::fail(const char* const* messages) {
  con.clrscr();
  for (; *messages; ++messages) con.printf("%s", *messages);
  ddelay(MESSAGE_PAUSE_MS);
}

bool Trabinex::refill() {
  if (m_buf_end || handle < 0) return false;
  const size_t room = std::min(sizeof m_buf, READ_LIMIT - m_read_total);
  if (room == 0) {  // read as far as the text can lie: the rest is not looked at
    m_buf_end = true;
    return false;
  }
  platform::check_break();
  ssize_t n;
  for (;;) {
    n = ::read(handle, m_buf, room);
    if (n >= 0 || (errno != EINTR && errno != EAGAIN)) break;
    platform::check_break();  // Ctrl-C ends a wait for a pipe's writer
    // A pipe whose writer has not written yet (the file was opened without
    // blocking): wait for its data, its end, or a break.
    if (errno == EAGAIN) {
      pollfd p{handle, POLLIN, 0};
      ::poll(&p, 1, PIPE_WAIT_MS);
      platform::check_break();
    }
  }
  // A read error (a directory) ends the file.
  if (n <= 0) {
    m_buf_end = true;
    return false;
  }
  m_buf_len = int(n);
  m_buf_pos = 0;
  m_read_total += size_t(n);
  return true;
}

int Trabinex::read_byte(uint8_t& byte) {
  if (m_buf_pos == m_buf_len && !refill()) return 0;
  byte = m_buf[m_buf_pos++];
  ++m_taken;
  return 1;
}

bool Trabinex::at_eof() {
  return m_buf_pos == m_buf_len && !refill();
}

void Trabinex::close_file() {
  if (handle >= 0) ::close(handle);
  handle = -1;
}

uint8_t Trabinex::ausl() {
  search = ConfigSearch{};
  bool from_fallback = false;  // taken from the user's or the system's place
  bool missed = false;         // nothing found: the file beside the program, to be missed
  if (!config_override.empty()) {
    g = config_override;
    search.given = true;
  } else {
    // trabinex.cfg in the directory the program file is in, matched without
    // regard to case (TRABINEX.CFG or trabinex.cfg), whatever the program
    // file itself is called: a renamed copy still reads the file its screen names.
    p = program_file.empty() ? find_program() : program_file;
    drive.clear();
    dire.clear();
    file.clear();
    ext.clear();
    g.clear();
    if (!p.empty()) {
      size_t slash = p.rfind('/');
      dire = slash == std::string::npos ? "" : p.substr(0, slash + 1);
      file = PROGRAM_NAME;
      ext = "cfg";
      g = match_in_dir(dire, file + "." + ext);
      if (g.empty()) search.places.push_back({dire + file + "." + ext, "not there (in any case)"});
    }
    // None beside the program: the user's own, then the system's. The first
    // place where something is ends the search, whether it can be read or not.
    for (const std::string& cand : g.empty() ? config_fallbacks() : std::vector<std::string>{}) {
      struct stat st {};
      if (stat(cand.c_str(), &st) == 0) {
        g = cand;
        from_fallback = true;
        break;
      }
      search.places.push_back({cand, errno == ENOENT ? "not there" : std::strerror(errno)});
    }
    if (g.empty() && !p.empty()) {
      g = dire + file + "." + ext;  // to be missed, as before
      missed = true;
    }
  }
  if (!g.empty() && !missed) search.places.push_back({g, ""});

  // Devices are refused before the open, and again after it (the name may
  // have changed in between). The open does not block, so that a FIFO
  // without a writer reads as an empty file. A directory found by the search
  // (not one named or beside the program, which reads as empty) is refused too.
  struct stat st {};
  handle = -1;
  int open_errno = ENOENT;
  if (!g.empty() &&
      !(::stat(g.c_str(), &st) == 0 && (is_device(st) || (from_fallback && S_ISDIR(st.st_mode))))) {
    handle = ::open(g.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    open_errno = errno;
  }
  if (handle >= 0 && ::fstat(handle, &st) == 0 && is_device(st)) {
    ::close(handle);
    handle = -1;
  }
  m_buf_len = m_buf_pos = 0;
  m_buf_end = false;
  m_read_total = m_taken = 0;
  if (handle < 0) {
    if (!missed && !g.empty() && search.places.back().path == g && search.places.back().why.empty()) {
      std::string why = unusable_reason(g, from_fallback);
      search.places.back().why = why.empty() ? std::strerror(open_errno) : why;
    }
    fail(NO_FILE);
    return 1;
  }
  search.opened = true;

  uint8_t hh[5] = {};  // window of the last three bytes, then a zero
  read_byte(hh[0]);
  read_byte(hh[1]);
  read_byte(hh[2]);
  while (!(hh[0] == 'T' && hh[1] == 'X' && hh[2] == '=')) {
    if (m_taken >= SEARCH_LIMIT) {  // no key in the first MiB: as at the end of the file
      search.problem = "no TX= in its first MiB";
      fail(NO_KEY);
      close_file();
      return 1;
    }
    hh[0] = hh[1];
    hh[1] = hh[2];
    uint8_t a1 = 0;
    read_byte(a1);
    hh[2] = a1;
    if (at_eof()) {  // the byte just read was the last: no key
      search.problem = "no TX= in it (the beacon text is TX=, the text and *)";
      fail(NO_KEY);
      close_file();
      return 1;
    }
  }
  uint8_t bb = sausl();
  close_file();
  return bb;
}

uint8_t Trabinex::sausl() {
  int16_t i = -1;  // place in text (a local, not the entry's i)
  for (;;) {
    ++i;
    read_byte(text[i]);
    // The end of the file is tested first: an end mark that is the file's
    // last byte does not count.
    if (at_eof()) {
      search.problem = "no * after the text behind TX=";
      fail(NO_END);
      return 1;
    }
    if (text[i] == '*') {
      text[i] = 0;
      return 0;
    }
    if (i == TEXT_MAX) {
      search.problem = "the text behind TX= is longer than 99 characters (or its * is missing)";
      fail(TOO_LONG);
      return 1;
    }
  }
}

}  // namespace beacon
