// app.h - trabinex as a program: builds the machine and the console from the
// options, runs the beacon or a render, and turns breaks into an exit status.
#pragma once

#include "options.h"

namespace beacon {

//  run_app - the whole program; returns the exit status: 0 after ESC or a finished
//  render, 1 when the beacon text could not be read or the machine not be built,
//  128 + signal number after a break
int run_app(const Options& opts);

//  main_entry - parses the command line and runs; main's whole body
int main_entry(int argc, char** argv);

}  // namespace beacon
