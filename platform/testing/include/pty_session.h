// pty_session.h - end-to-end tests of console programs: run one in an 80x25
// pseudo-terminal and read its screen back, characters, colours and cursor.
//
// The program's output is fed, in this process, to libvterm, a terminal
// emulator; the test reads libvterm's screen. Nothing sleeps: every wait polls
// the program's output until a condition holds or a generous deadline passes.
//
//   platform::PtySession s({"/path/to/ZELKA"}, {.cwd = dir});
//   ASSERT_TRUE(s.wait_for_text("Auswahl")) << s.screen_text();
//   EXPECT_EQ(s.fg(2, 10), 15);           // row 2, column 10: bright white ...
//   EXPECT_EQ(s.bg(2, 10), 1);            // ... on blue (DOS colour numbers)
//   s.send(platform::PtySession::UP);     // the terminal's bytes for a key
//   s.send("\x1b");                       // ESC
//   EXPECT_EQ(s.wait_exit(), 0);
//   EXPECT_TRUE(s.line_mode());           // the program gave the terminal back
//
// Coordinates are 0-based, row 0..24 and column 0..79, as libvterm counts.
// Colours are the 16 DOS colour numbers (0 black, 1 blue, 4 red, 15 white), -1
// for the terminal's own default colour; the program's terminal colours are
// mapped back, so a test speaks the numbers the program passed to textcolor.
//
// The child runs with TERM=xterm-256color, in its own session with the pty as
// its controlling terminal: "\x03" sent is a Ctrl-C (SIGINT), "\x1a" Ctrl-Z.
// Bytes sent together may reach the program in one read, as from a real
// terminal. The destructor kills the child (SIGKILL, by its own pid only) when
// it is still running, and reaps it.
//
// In CMake, link cw_platform_testing and hand the test the program's path:
//
//   set_source_files_properties(tests/zelka_e2e_test.cpp PROPERTIES
//     COMPILE_DEFINITIONS "ZELKA_PATH=\"$<TARGET_FILE:ZELKA>\"")
//
// Put "E2e" in such a test's name (TEST(ZelkaE2e, ...)): it marks the slower,
// process-starting tests, and ctest labels them e2e where that is set up.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace platform {

class PtySession {
 public:
  using ms = std::chrono::milliseconds;
  static constexpr ms DEADLINE{10'000};  // default for every wait: generous, for loaded machines

  struct Options {
    std::string cwd{};                                       // working directory; empty = this one
    std::vector<std::pair<std::string, std::string>> env{};  // set in the child, over the inherited ones
    int rows = 25, cols = 80;                                // pseudo-terminal size
  };

  // Keys as a terminal (xterm) sends them.
  static constexpr std::string_view ESC = "\x1b", ENTER = "\r", BACKSPACE = "\x7f";
  static constexpr std::string_view UP = "\x1b[A", DOWN = "\x1b[B", RIGHT = "\x1b[C", LEFT = "\x1b[D";
  static constexpr std::string_view HOME = "\x1b[H", END = "\x1b[F", PGUP = "\x1b[5~", PGDN = "\x1b[6~";
  static constexpr std::string_view INS = "\x1b[2~", DEL = "\x1b[3~", F1 = "\x1bOP", F10 = "\x1b[21~";
  static constexpr std::string_view CTRL_C = "\x03";

  //  PtySession - starts argv[0] (looked up on PATH when it has no '/'); throws
  //  std::runtime_error when the pseudo-terminal cannot be made. A program
  //  that cannot be started exits with status 127.
  explicit PtySession(std::vector<std::string> argv, Options opts);
  explicit PtySession(std::vector<std::string> argv) : PtySession(std::move(argv), Options{}) {}
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  pid_t pid() const { return m_pid; }

  //  send - bytes typed at the terminal, written all at once
  void send(std::string_view bytes);
  //  hang_up - the terminal goes away (its window closed): the program gets
  //  SIGHUP; the screen keeps what was shown until then
  void hang_up();

  //  wait_for - polls the output until pred() holds; false at the deadline
  bool wait_for(const std::function<bool()>& pred, ms deadline = DEADLINE);
  //  wait_for_text - until text (UTF-8) shows anywhere on the screen
  bool wait_for_text(std::string_view text, ms deadline = DEADLINE);
  //  wait_exit - until the program has ended and its last output is read:
  //  its exit status, 128 + signal number when a signal ended it, nullopt at
  //  the deadline (the program then still runs)
  std::optional<int> wait_exit(ms deadline = DEADLINE);
  //  pump - reads whatever output has come, waiting at most wait for the first
  void pump(ms wait = ms{0});

  // The screen, as the terminal shows it now.
  std::string row_text(int row) const;         // UTF-8, all columns, trailing blanks kept
  std::string screen_text() const;             // every row, trailing blanks cut, "\n" between (for messages)
  bool contains(std::string_view text) const;  // text on one of the rows
  std::string cell(int row, int col) const;    // the character at a cell, UTF-8 (" " when empty)
  int fg(int row, int col) const;              // DOS colour number 0..15 of a cell, -1 = default
  int bg(int row, int col) const;              // likewise the background
  struct Cursor {
    int row, col;
    bool visible;
  };
  Cursor cursor() const;
  int pen_fg() const;  // colour the terminal writes in now (after a program ends: -1, its default)
  int pen_bg() const;

  // The terminal's state and the raw bytes.
  termios modes() const;                                  // the pseudo-terminal's modes
  bool line_mode() const;                                 // canonical input with echo, as a shell leaves it
  const std::string& output() const { return m_output; }  // every byte the program wrote
  bool exited() const { return m_status.has_value(); }

 private:
  int to_dos(const void* vterm_color, bool foreground) const;  // libvterm colour -> DOS number
  void reap(int wstatus);

  pid_t m_pid = -1;   // the child; -1 once there is none
  int m_master = -1;  // our side of the pseudo-terminal
  int m_rows, m_cols;
  bool m_eof = false;            // the child's side is closed: all output read
  bool m_cursor_visible = true;  // as the program last set it
  std::optional<int> m_status;   // exit status, once reaped
  std::string m_output;          // every byte received
  VTerm* m_vt = nullptr;
  VTermScreen* m_screen = nullptr;

  friend struct PtyCallbacks;
};

}  // namespace platform
