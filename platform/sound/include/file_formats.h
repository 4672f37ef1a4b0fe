// file_formats.h - the sound file formats a recording can be written in,
// chosen by the name's extension, and the sample rates each one takes.
#pragma once

#include <string>
#include <vector>

namespace platform {

// FileFormat - one kind of sound file that libsndfile writes.
struct FileFormat {
  const char* extension;   // lower case, without the dot
  const char* name;        // for messages: "WAV", "Ogg Vorbis", ...
  int sf_format;           // libsndfile's major and sub format
  int default_rate_hz;     // the rate when none is asked for
  std::vector<int> rates;  // the only rates it takes; empty = any from MIN_RATE_HZ to MAX_RATE_HZ
  int tens_above_hz = 0;   // above this rate only whole tens of Hz (0: no such limit)
};

constexpr int MIN_RATE_HZ = 8000;    // below this a tone of 800 Hz has too few samples
constexpr int MAX_RATE_HZ = 192000;  // the highest rate sound cards play

//  file_format_for - the format a name asks for by its extension (in any
//  letter case), when this libsndfile can write it; nullptr otherwise
const FileFormat* file_format_for(const std::string& path);

//  file_format_problem - why a recording cannot be written to this name at
//  rate_hz (0 = the format's default), "" when it can
std::string file_format_problem(const std::string& path, int rate_hz);

//  writable_extensions - ".wav, .flac, .ogg, .opus or .mp3": what this
//  libsndfile can write, for messages
std::string writable_extensions();

}  // namespace platform
