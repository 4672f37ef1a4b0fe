// program.h - the frame each program's main runs in: break handling, the
// console, the exit status and the report of a failure.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "console.h"

namespace platform {

// Program - one run of a program. Made after the command line is read (a
// --help or --version answer needs none of it), it installs the break
// handlers; open_console takes the screen; guard runs the program's work and
// turns a break into 128 + signal number and any other exception into 1; close
// gives the terminal back and only then reports a failure, so the report is
// not painted over or wiped.
class Program {
 public:
  explicit Program(std::string name);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  //  open_console - the default console (Console::open_default); false after
  //  saying why it could not be opened ("NAME: why" on the error stream)
  bool open_console();
  //  open_console - this console instead of the default one (e.g. a service's,
  //  whose screens nobody reads)
  void open_console(std::unique_ptr<Console> console) { m_console = std::move(console); }
  //  console - the console open_console opened
  Console& console() { return *m_console; }
  bool has_console() const { return m_console != nullptr; }

  //  guard - body's exit status; a Break gives 128 + its signal number, any
  //  other exception 1, its message kept for close (the first one only).
  //  on_abort, when given, runs first in either case (0 for an exception,
  //  else the signal number), e.g. to key a tone off at once.
  int guard(const std::function<int()>& body, const std::function<void(int signo)>& on_abort = {});

  //  fail - keep a failure to report at close (when none is kept yet)
  void fail(const std::string& why);

  //  close - closes the console (the terminal is itself again), then reports
  //  the kept failure as "NAME: why"; returns status
  int close(int status);

  //  say - "NAME: text" and a line break on the error stream, at once
  void say(const std::string& text) const;

  const std::string& name() const { return m_name; }

 private:
  std::string m_name;
  std::unique_ptr<Console> m_console;
  std::string m_failure;  // the first failure, reported at close
};

}  // namespace platform
