// plindo.h - the converter as a program: command line, explanation screen and
// prompt, help screen, the search for the input, the output beside it, and the
// conversion between the two.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "filter.h"
#include "stream.h"

namespace plindo {

constexpr int EXIT_DONE = 0;    // converted, or the help screen shown
constexpr int EXIT_FAILED = 1;  // nothing converted: see the messages

// Inputs from this size on are converted on a pool of threads and written
// behind on another; below it the threads would cost more than they save.
constexpr uint64_t THREADS_FROM = 1 << 20;

// Plindo - one run of the program. The members keep the program's names.
struct Plindo {
  explicit Plindo(platform::Console& con) : con(con) {}
  ~Plindo();

  uint8_t a = 0;        // 1: the name is typed at the prompt; 0: it came from the command line
  int16_t ff = 0;       // the single argument compared with "?" regardless of case; 0 = equal
  std::string text2;    // the command-line argument, when there is exactly one
  std::string pp;       // the name to search for
  std::string help;     // where the search found the input; empty = nowhere
  std::string dira;     // the input's path
  std::string dirb;     // the output's path
  std::string drive;    // drive part of the path: Linux has none, so it stays empty
  std::string dire;     // directory part, with its trailing "/", or empty
  std::string file;     // base name
  std::string ext;      // extension with its dot; ".kvo" for the output
  std::string dirc;     // --beacon: the beacon text's path (NAME.cfg beside the output)
  int handle = -1;      // input file; -1 = not open
  int hand = -1;        // output (its temporary file until complete); -1 = not open
  Filter filter;        // the conversion's variables c, rem, n, i, g and merk
  bool helped = false;  // the run showed the help screen
  bool beacon = false;  // --beacon: the converted text also written as a beacon text

  platform::Console& con;
  std::optional<std::string> path_env;  // the PATH searched for a bare name; none = unset
  // How the files are read and written; tests put failures in here.
  std::function<std::unique_ptr<ByteSource>(int fd)> make_source;
  std::function<std::unique_ptr<ByteSink>(int fd)> make_sink;
  uint64_t threads_from = THREADS_FROM;  // input size from which the conversion takes threads
  unsigned cpus = 0;                     // CPUs to plan the threads for; 0: those this process may use

  //  run - the program for these arguments (the program's name left out);
  //  returns the exit status
  int run(const std::vector<std::string>& all_args);
  //  textt - the help screen
  void textt();
  //  help_screen - the help screen; by_option: as -h and --help show it, naming
  //  "plindo -h" where the screen of "plindo ?" names that
  void help_screen(bool by_option);

 private:
  bool take_input();             // search, open and check the input, derive dirb; false: told why
  int convert(bool& on_output);  // the filter from handle to hand; 0 or the errno of a failure,
                                 // on_output: of the output's file (else the input's)
  // "Error: NAME: " and why (the system's message for errno when none) on the error stream
  void error_line(const std::string& name, const char* why = nullptr);
  void warn_if_latin1();
  bool write_beacon_text();  // dirc from the output; false: refused or failed, told why            // one
                             // warning line when the input (not UTF-8) looks like Latin-1
  void say(std::string_view text);  // a program text, written in UTF-8 here, on the console
  void credit();                    // the closing credit line
  void close_input();
};

//  pool_threads - the converting threads for a large input on this many CPUs;
//  0: none, the calling thread converts alone
unsigned pool_threads(unsigned cpus);

//  main_entry - main's whole body: options that are no file name, the console,
//  the run, and a break turned into the exit status 128 + signal number
int main_entry(int argc, char** argv);

}  // namespace plindo
