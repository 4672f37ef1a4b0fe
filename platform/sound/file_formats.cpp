// file_formats.cpp - the recording formats by extension, checked against the
// libsndfile the program runs with.
#include "file_formats.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>

#include "audio.h"

namespace platform {

namespace {

// Opus and MP3 take only their own standard rates, which the chip's 49716 Hz
// is not: they are written at 48000 Hz unless told otherwise.
const std::vector<FileFormat>& formats() {
  static const std::vector<FileFormat> table = {
      // RF64 that libsndfile turns into a plain WAV on close below 4 GB
      {"wav", "WAV", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, OPL_RATE_HZ, {}},
      // A FLAC frame header (of the streamable subset, which libFLAC keeps
      // to) holds a rate above 65535 Hz only in tens of Hz.
      {"flac", "FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, OPL_RATE_HZ, {}, 65535},
      {"ogg", "Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, OPL_RATE_HZ, {}},
      {"opus", "Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, {8000, 12000, 16000, 24000, 48000}},
      {"mp3",
       "MP3",
       SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
       48000,
       {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}},
  };
  return table;
}

std::string lower_extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

//  writable - this libsndfile was built with the format's encoder
bool writable(const FileFormat& f) {
  SF_INFO info{};
  info.samplerate = f.default_rate_hz;
  info.channels = 1;
  info.format = f.sf_format;
  return sf_format_check(&info) != 0;
}

std::string rate_list(const std::vector<int>& rates) {
  std::string s;
  for (size_t i = 0; i < rates.size(); ++i) {
    if (i > 0) s += i + 1 == rates.size() ? " or " : ", ";
    s += std::to_string(rates[i]);
  }
  return s;
}

}  // namespace

const FileFormat* file_format_for(const std::string& path) {
  const std::string ext = lower_extension(path);
  for (const FileFormat& f : formats())
    if (ext == f.extension) return writable(f) ? &f : nullptr;
  return nullptr;
}

std::string writable_extensions() {
  std::vector<std::string> exts;
  for (const FileFormat& f : formats())
    if (writable(f)) exts.push_back(std::string(".") + f.extension);
  std::string s;
  for (size_t i = 0; i < exts.size(); ++i) {
    if (i > 0) s += i + 1 == exts.size() ? " or " : ", ";
    s += exts[i];
  }
  return s;
}

std::string file_format_problem(const std::string& path, int rate_hz) {
  const FileFormat* f = file_format_for(path);
  if (!f) return "the name must end in " + writable_extensions();
  if (rate_hz == 0) return "";
  if (f->rates.empty()) {
    if (rate_hz < MIN_RATE_HZ || rate_hz > MAX_RATE_HZ)
      return "the rate must be from " + std::to_string(MIN_RATE_HZ) + " to " + std::to_string(MAX_RATE_HZ) +
             " Hz";
    if (f->tens_above_hz != 0 && rate_hz > f->tens_above_hz && rate_hz % 10 != 0)
      return std::string(f->name) + " takes a rate above " + std::to_string(f->tens_above_hz) +
             " Hz only in whole tens of Hz, not " + std::to_string(rate_hz);
    return "";
  }
  if (std::find(f->rates.begin(), f->rates.end(), rate_hz) == f->rates.end())
    return std::string(f->name) + " takes " + rate_list(f->rates) + " Hz, not " + std::to_string(rate_hz);
  return "";
}

}  // namespace platform
