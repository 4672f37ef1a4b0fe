// breaks.h - the platform's break handling: Ctrl-C, SIGTERM, SIGHUP and a
// closed output pipe (SIGPIPE) end a program by unwinding it, so that every
// way out restores the terminal and closes files.
#pragma once

#include <stdexcept>

namespace platform {

// Break - thrown from the platform's waits (delay, key reads) once a break
// signal has arrived. main catches it, cleans up and exits with 128 + signo.
struct Break : std::runtime_error {
  explicit Break(int signo) : std::runtime_error("break"), signo(signo) {}
  int signo;
};

//  install_break_handlers - SIGINT, SIGTERM, SIGHUP and SIGPIPE set a flag (no
//  SA_RESTART, so a blocking read wakes up) that check_break() turns into a
//  Break. The write into the closed pipe fails (EPIPE) and the program goes on
//  to its next wait, where it ends as after Ctrl-C: its outputs are removed or
//  completed, the terminal restored, the status 128 + SIGPIPE.
void install_break_handlers();

//  check_break - throws Break when a break signal has arrived since start.
void check_break();

//  break_pending - the signal number that arrived, or 0.
int break_pending();

}  // namespace platform
