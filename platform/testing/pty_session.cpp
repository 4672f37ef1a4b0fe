// pty_session.cpp - a program in a pseudo-terminal, its screen kept by libvterm.
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "cp437.h"

// Runs a program on the far side of a pseudo-terminal and feeds what it prints to libvterm, so
// that a test can ask what a user would see. Bytes travel one way through pump, which appends them
// to m_output and to the emulated screen, and the other way through send or through the emulator's
// own replies. No thread reads in the background: the screen moves on only while pump runs,
// directly or inside send, wait_for and wait_exit. m_master, m_eof, m_pid and m_status record how
// far the session has ended.
extern char** environ;

namespace platform {

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int POLL_SLICE_MS = 20;  // wait_for looks at the screen at least this often

// The terminal's colour index (red, green, blue order) as a DOS colour (blue, green, red).
int swap_rb(int i) {
  return (i & ~7) | ((i & 1) << 2) | (i & 2) | ((i & 4) >> 2);
}

}  // namespace

// libvterm's callbacks: the terminal's answers go back to the program, and the
// cursor's visibility is remembered.
struct PtyCallbacks {
  // Runs from inside vterm_input_write, so a query read by pump is answered before pump reads on.
  // A write may take only part of the answer, hence the loop.
  static void output(const char* s, size_t len, void* user) {
    auto* self = static_cast<PtySession*>(user);
    while (len > 0 && self->m_master >= 0) {
      ssize_t n = ::write(self->m_master, s, len);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return;
      s += n;
      len -= size_t(n);
    }
  }
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<PtySession*>(user)->m_cursor_visible = val->boolean;
    return 1;
  }
};

namespace {
// The slots go by position, and the fourth is settermprop. A null slot means libvterm makes no
// call for that event; cell contents are fetched on demand instead.
const VTermScreenCallbacks SCREEN_CALLBACKS = {
    nullptr, nullptr, nullptr, &PtyCallbacks::settermprop, nullptr, nullptr, nullptr, nullptr,
};
}  // namespace

PtySession::PtySession(std::vector<std::string> argv, Options opts) : m_rows(opts.rows), m_cols(opts.cols) {
  if (argv.empty()) throw std::invalid_argument("PtySession: no program given");

  // Everything the child needs is built before fork: after it only exec-safe calls.
  std::vector<std::string> env_store;
  // Names the inherited variables to leave out, so that none appears twice beside its replacement.
  // LINES and COLUMNS always go, because the outer terminal's size would contradict the window
  // size given to forkpty.
  auto overridden = [&](const char* entry) {
    std::string_view e(entry);
    std::string_view name = e.substr(0, e.find('='));
    if (name == "TERM" || name == "LINES" || name == "COLUMNS") return true;
    for (auto& [k, v] : opts.env)
      if (name == k) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) env_store.emplace_back(*e);
  bool term_given = false;
  for (auto& [k, v] : opts.env) term_given = term_given || k == "TERM";
  if (!term_given) env_store.emplace_back("TERM=xterm-256color");
  for (auto& [k, v] : opts.env) env_store.push_back(k + "=" + v);
  // These arrays point into the strings of env_store and argv, so neither vector may grow or
  // change from here until exec.
  std::vector<char*> envp, args;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  const char* cwd = opts.cwd.empty() ? nullptr : opts.cwd.c_str();

  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(m_rows);
  ws.ws_col = static_cast<unsigned short>(m_cols);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  // The child leaves by _exit, which skips the exit handlers and stdio buffers copied from the
  // parent. A failed chdir or exec thus shows up only as exit status 127, not as an exception
  // here.
  if (pid == 0) {
    if (cwd && ::chdir(cwd) != 0) ::_exit(127);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  m_pid = pid;
  // The master is made non-blocking so that a full terminal gives EAGAIN in send instead of
  // stopping the test, and close-on-exec so that programs started later do not hold it open.
  m_master = master;
  ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
  ::fcntl(m_master, F_SETFD, FD_CLOEXEC);

  // libvterm keeps this pointer for its callbacks, so the session must stay at one address as long
  // as m_vt lives.
  m_vt = vterm_new(m_rows, m_cols);
  vterm_set_utf8(m_vt, 1);
  vterm_output_set_callback(m_vt, &PtyCallbacks::output, this);
  m_screen = vterm_obtain_screen(m_vt);
  vterm_screen_set_callbacks(m_screen, &SCREEN_CALLBACKS, this);
  vterm_screen_reset(m_screen, 1);
}

// reap sets m_pid to -1 once the status is collected, since the system may then give the number to
// another process. A child still running is killed and waited for, so it does not stay behind as a
// zombie.
PtySession::~PtySession() {
  if (m_pid > 0) {  // never signal anything but our own child
    ::kill(m_pid, SIGKILL);
    int st = 0;
    while (::waitpid(m_pid, &st, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
  }
  if (m_master >= 0) ::close(m_master);
  if (m_vt) vterm_free(m_vt);
}

// A program blocked on writing its own output cannot read keys, so waiting here without pumping
// could leave both sides stuck.
void PtySession::send(std::string_view bytes) {
  while (m_master >= 0 && !bytes.empty()) {
    ssize_t n = ::write(m_master, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(size_t(n));
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pump(ms{10});  // the program is not reading: take its output meanwhile
    } else {
      return;  // the program is gone
    }
  }
}

// Only the terminal goes away; m_pid is kept, so wait_exit can still collect how the program took
// the hangup. Setting m_eof keeps pump from polling a closed descriptor.
void PtySession::hang_up() {
  if (m_master < 0) return;
  ::close(m_master);
  m_master = -1;
  m_eof = true;
}

// The wait applies to the first bytes only; after that the loop takes whatever is ready and
// returns at the first empty poll.
void PtySession::pump(ms wait) {
  if (m_eof) return;
  int timeout = int(wait.count());
  for (;;) {
    pollfd p{m_master, POLLIN, 0};
    int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    char buf[4096];
    ssize_t n = ::read(m_master, buf, sizeof buf);
    if (n > 0) {
      m_output.append(buf, size_t(n));
      vterm_input_write(m_vt, buf, size_t(n));
      timeout = 0;  // take what else has come, without waiting
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    m_eof = true;  // EIO: no process has the terminal open any more
    return;
  }
}

// The condition is tested before the clock, so even a zero deadline gets one look. Waiting in
// slices lets a condition that depends on something other than output be noticed too.
bool PtySession::wait_for(const std::function<bool()>& pred, ms deadline) {
  auto until = clock_type::now() + deadline;
  pump();
  for (;;) {
    if (pred()) return true;
    auto now = clock_type::now();
    if (now >= until) return false;
    if (m_eof) {
      // Nothing more will be shown, but the condition may be about the exit.
      if (!m_status && m_pid > 0) {
        int st = 0;
        if (::waitpid(m_pid, &st, WNOHANG) == m_pid) reap(st);
      }
      if (pred()) return true;
      return false;
    }
    auto left = std::chrono::duration_cast<ms>(until - now);
    pump(std::min(left, ms{POLL_SLICE_MS}));
  }
}

bool PtySession::wait_for_text(std::string_view text, ms deadline) {
  return wait_for([&] { return contains(text); }, deadline);
}

// A normal exit gives its code and a signal gives 128 plus its number, as shells do: SIGKILL, 9,
// becomes 137.
void PtySession::reap(int st) {
  m_status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  m_pid = -1;
}

// Output is pumped while waiting, because a program blocked on a full terminal would never reach
// its exit. Gives nullopt at the deadline or when there is no child to wait for; a status already
// collected is returned again.
std::optional<int> PtySession::wait_exit(ms deadline) {
  auto until = clock_type::now() + deadline;
  while (!m_status) {
    int st = 0;
    pid_t r = m_pid > 0 ? ::waitpid(m_pid, &st, WNOHANG) : -1;
    // The test r > 0 keeps the -1 that stands for no child from matching an m_pid of -1.
    if (r == m_pid && r > 0) {
      reap(st);
      break;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (clock_type::now() >= until) return std::nullopt;
    if (m_eof) ::poll(nullptr, 0, 5);  // output is done, the process not yet reaped
    pump(ms{5});
  }
  // The last output: all of it is in the pseudo-terminal by now.
  while (!m_eof) {
    // Stops at the first pass that adds nothing, since a surviving descendant may hold the
    // terminal open and end of file would then not come.
    size_t before = m_output.size();
    pump(ms{0});
    if (m_output.size() == before) break;
  }
  return m_status;
}

std::string PtySession::cell(int row, int col) const {
  VTermScreenCell c{};
  if (row < 0 || row >= m_rows || col < 0 || col >= m_cols) return "";
  vterm_screen_get_cell(m_screen, VTermPos{row, col}, &c);
  std::string s;
  // 0 is a cell never written, and uint32_t(-1) is the right half of a wide character; both read
  // as a blank.
  if (c.chars[0] == 0 || c.chars[0] == uint32_t(-1)) return " ";
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) append_utf8(s, char32_t(c.chars[i]));
  return s;
}

// A cell can hold several UTF-8 bytes, so a byte offset in the result equals the column only while
// everything to its left is ASCII.
std::string PtySession::row_text(int row) const {
  std::string s;
  for (int col = 0; col < m_cols; ++col) s += cell(row, col);
  return s;
}

std::string PtySession::screen_text() const {
  std::string s;
  for (int r = 0; r < m_rows; ++r) {
    std::string line = row_text(r);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    s += line;
    s += '\n';
  }
  auto c = cursor();
  s += "(cursor at row " + std::to_string(c.row) + ", column " + std::to_string(c.col) + ")\n";
  return s;
}

// Each row is searched by itself, so text that wraps onto the next row is not found.
bool PtySession::contains(std::string_view text) const {
  for (int r = 0; r < m_rows; ++r)
    if (row_text(r).find(text) != std::string::npos) return true;
  return false;
}

int PtySession::to_dos(const void* color, bool foreground) const {
  const auto* c = static_cast<const VTermColor*>(color);
  // The default test comes first, because a default colour also carries an index or RGB value and
  // would otherwise be reported as a chosen colour.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(c) : VTERM_COLOR_IS_DEFAULT_BG(c)) return -1;
  if (VTERM_COLOR_IS_INDEXED(c) && c->indexed.idx < 16) return swap_rb(c->indexed.idx);
  return -2;  // a colour beyond the 16: not one a DOS program can ask for
}

int PtySession::fg(int row, int col) const {
  VTermScreenCell c{};
  vterm_screen_get_cell(m_screen, VTermPos{row, col}, &c);
  return to_dos(&c.fg, true);
}

int PtySession::bg(int row, int col) const {
  VTermScreenCell c{};
  vterm_screen_get_cell(m_screen, VTermPos{row, col}, &c);
  return to_dos(&c.bg, false);
}

PtySession::Cursor PtySession::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &pos);
  return {pos.row, pos.col, m_cursor_visible};
}

// The pen is what the next character would be drawn with, so it reveals a colour left set even
// when no cell shows it.
int PtySession::pen_fg() const {
  VTermValue v{};
  vterm_state_get_penattr(vterm_obtain_state(m_vt), VTERM_ATTR_FOREGROUND, &v);
  return to_dos(&v.color, true);
}

int PtySession::pen_bg() const {
  VTermValue v{};
  vterm_state_get_penattr(vterm_obtain_state(m_vt), VTERM_ATTR_BACKGROUND, &v);
  return to_dos(&v.color, false);
}

// After hang_up the result is all zero, which line_mode reports as false.
termios PtySession::modes() const {
  termios t{};
  if (m_master >= 0) ::tcgetattr(m_master, &t);
  return t;
}

// All five flags must be on; a program that restored only some of them fails the check.
bool PtySession::line_mode() const {
  termios t = modes();
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG) && (t.c_oflag & OPOST) &&
         (t.c_iflag & ICRNL);
}

}  // namespace platform
