// breaks.h - the platform's break handling: Ctrl-C, SIGTERM and SIGHUP end a
// program by unwinding it, so that every way out restores the terminal and
// closes files.
#pragma once

#include <stdexcept>

namespace platform {

// Break - thrown from the platform's waits (delay, key reads) once a break
// signal has arrived. main catches it, cleans up and exits with 128 + signo.
struct Break : std::runtime_error {
  explicit Break(int signo) : std::runtime_error("break"), signo(signo) {}
  int signo;
};

//  install_break_handlers - SIGINT, SIGTERM and SIGHUP set a flag (no SA_RESTART,
//  so a blocking read wakes up) that check_break() turns into a Break.
void install_break_handlers();

//  check_break - throws Break when a break signal has arrived since start.
void check_break();

//  break_pending - the signal number that arrived, or 0.
int break_pending();

}  // namespace platform
