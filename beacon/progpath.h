// progpath.h - where the beacon finds its own program file and the
// configuration file beside it.
#pragma once

#include <string>
#include <vector>

namespace beacon {

constexpr const char* PROGRAM_NAME = "trabinex";  // the program file searched for

//  self_exe - the running program's path as Linux knows it (/proc/self/exe); "" if unknown
std::string self_exe();

//  search_program - the first executable regular file called name in cwd, then in
//  each directory of path_list (colon-separated, empty entries meaning cwd); "" if none
std::string search_program(const std::string& name, const std::string& cwd, const std::string& path_list);

//  find_program - self_exe(), else the search over the current directory and PATH
std::string find_program();

//  match_in_dir - the entry of dir whose name equals name without regard to case,
//  as dir + entry: regular files first, and among them the name as given, then its
//  all-lower and all-upper spellings, then any other in name order; "" when none
std::string match_in_dir(const std::string& dir, const std::string& name);

constexpr const char* SYSTEM_CONFIG_DIR = "/etc/trabinex";  // the system's beacon texts (and units' configs)
constexpr const char* CONFIG_NAME = "trabinex.cfg";

//  config_fallbacks - where the beacon text is looked for when none lies
//  beside the program, in order: $XDG_CONFIG_HOME/trabinex/trabinex.cfg (with
//  XDG_CONFIG_HOME unset, empty or relative: $HOME/.config), then the system
//  directory's trabinex.cfg ($TRABINEX_SYSCONFDIR when set, else /etc/trabinex).
//  Null arguments count as unset.
std::vector<std::string> config_fallbacks(const char* xdg_config_home, const char* home,
                                          const char* sysconfdir);

//  config_fallbacks - the same, from the environment
std::vector<std::string> config_fallbacks();

// ConfigSearch - where the beacon text was looked for, and how that went:
// for the operator's error stream when no text could be read.
struct ConfigSearch {
  struct Place {
    std::string path;
    std::string why;  // why it was not taken ("" = the file taken)
  };
  std::vector<Place> places;  // in the order looked at
  bool given = false;         // one place only, given by --config
  bool opened = false;        // the file taken could be opened
  std::string problem;        // what is wrong with the opened file's text ("" = nothing)
};

//  unusable_reason - why what is at path cannot be read as a beacon text: "a
//  directory, not a file", "a device, not a file" or the error of its stat or
//  open; "" when it can be. Directories count only when dirs_refused.
std::string unusable_reason(const std::string& path, bool dirs_refused);

//  example_text - the sample beacon text installed with the program (found
//  from the program's path: PREFIX/bin/trabinex gives
//  PREFIX/share/doc/trabinex/examples/trabinex.cfg); "" when there is none
std::string example_text(const std::string& program);

//  search_report - lines (without the program's name) for the error stream:
//  with no file opened, each place looked at and why it was not taken, then
//  how to begin (example: the sample text to copy, "" = none); with a file
//  opened whose text is wrong, one line naming it
std::vector<std::string> search_report(const ConfigSearch& search, const std::string& example);

}  // namespace beacon
