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

}  // namespace beacon
