// parse_args.h - trabinex's command line parsed from a list of words, as the
// option tests give it.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace beacon_test {

struct Outcome {
  beacon::Parsed parsed;
  beacon::Options opts;
  std::string error;
};

//  parse - the words after the program's name
inline Outcome parse(std::vector<std::string> args) {
  args.insert(args.begin(), "trabinex");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Outcome r;
  r.parsed = beacon::parse_options(int(args.size()), argv.data(), r.opts, &r.error);
  return r;
}

}  // namespace beacon_test
