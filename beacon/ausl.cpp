// ausl.cpp - the beacon text file reader: finds the configuration file beside
// the program, searches it for the key "TX=" and reads the text up to "*".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
constexpr int16_t TEXT_MAX = 99;              // text bytes; the end mark takes the 100th place
}  // namespace

void Trabinex::fail(const char* const* messages) {
  con.clrscr();
  for (; *messages; ++messages) con.printf("%s", *messages);
  ddelay(MESSAGE_PAUSE_MS);
}

bool Trabinex::refill() {
  if (m_buf_end || handle < 0) return false;
  platform::check_break();  // a file that never ends (a device) can still be broken off
  ssize_t n = ::read(handle, m_buf, sizeof m_buf);
  while (n < 0 && errno == EINTR) {
    platform::check_break();
    n = ::read(handle, m_buf, sizeof m_buf);
  }
  // A read error (a directory, a device that refuses) ends the file.
  if (n <= 0) {
    m_buf_end = true;
    return false;
  }
  m_buf_len = int(n);
  m_buf_pos = 0;
  return true;
}

int Trabinex::read_byte(uint8_t& byte) {
  if (m_buf_pos == m_buf_len && !refill()) return 0;
  byte = m_buf[m_buf_pos++];
  return 1;
}

bool Trabinex::at_eof() { return m_buf_pos == m_buf_len && !refill(); }

void Trabinex::close_file() {
  if (handle >= 0) ::close(handle);
}

uint8_t Trabinex::ausl() {
  if (!config_override.empty()) {
    g = config_override;
  } else {
    // The program's own base name with ".cfg", in the directory the program
    // file is in, matched without regard to case (TRABINEX.CFG or trabinex.cfg).
    p = program_file.empty() ? find_program() : program_file;
    drive.clear();
    dire.clear();
    file.clear();
    ext.clear();
    g.clear();
    if (!p.empty()) {
      size_t slash = p.rfind('/');
      dire = slash == std::string::npos ? "" : p.substr(0, slash + 1);
      std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
      size_t dot = name.rfind('.');
      file = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
      ext = "cfg";
      g = match_in_dir(dire, file + "." + ext);
    }
    // None beside the program: the user's own, then the system's.
    for (const std::string& cand : g.empty() ? config_fallbacks() : std::vector<std::string>{}) {
      struct stat st{};
      if (stat(cand.c_str(), &st) == 0) {
        g = cand;
        break;
      }
    }
    if (g.empty() && !p.empty()) g = dire + file + "." + ext;  // to be missed, as before
  }

  // Non-blocking, so that a FIFO without a writer reads as an empty file.
  handle = g.empty() ? -1 : ::open(g.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  m_buf_len = m_buf_pos = 0;
  m_buf_end = false;
  if (handle < 0) {
    fail(NO_FILE);
    return 1;
  }

  uint8_t hh[5] = {};  // window of the last three bytes, then a zero
  read_byte(hh[0]);
  read_byte(hh[1]);
  read_byte(hh[2]);
  while (!(hh[0] == 'T' && hh[1] == 'X' && hh[2] == '=')) {
    hh[0] = hh[1];
    hh[1] = hh[2];
    uint8_t a1 = 0;
    read_byte(a1);
    hh[2] = a1;
    if (at_eof()) {  // the byte just read was the last: no key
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
      fail(NO_END);
      return 1;
    }
    if (text[i] == '*') {
      text[i] = 0;
      return 0;
    }
    if (i == TEXT_MAX) {
      fail(TOO_LONG);
      return 1;
    }
  }
}

}  // namespace beacon
