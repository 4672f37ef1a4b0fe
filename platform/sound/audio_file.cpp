// audio_file.cpp - a recording of the chip's output: WAV or FLAC, 16-bit mono
// at the chip's own rate, through libsndfile.
//
// The samples go to "<name>.part" first; close() finishes the file and only
// then renames it to its name, so a run that is killed or fails half-way never
// leaves a truncated file that looks complete. A .wav is written as RF64 that
// libsndfile turns into a plain WAV on close when it stays below 4 GB: a long
// recording (12 hours and more) goes on past the RIFF size limit instead of
// ending in a broken header.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio.h"

namespace platform {

namespace {

std::string lower_extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

class FileSink final : public AudioSink {
 public:
  explicit FileSink(const std::string& path) : m_path(path), m_part(path + ".part") {
    const std::string ext = lower_extension(path);
    SF_INFO info{};
    info.samplerate = OPL_RATE_HZ;
    info.channels = 1;
    if (ext == "wav") info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    else if (ext == "flac") info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    else throw std::runtime_error("cannot record to \"" + path + "\": the name must end in .wav or .flac");

    const int fd = ::open(m_part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot record to \"" + path + "\": " + std::strerror(errno));
    m_sf = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!m_sf) {
      const std::string why = sf_strerror(nullptr);
      ::close(fd);
      ::unlink(m_part.c_str());
      throw std::runtime_error("cannot record to \"" + path + "\": " + why);
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64)
      sf_command(m_sf, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  }

  ~FileSink() override {
    // Not closed: the recording is incomplete, so it does not appear under its name.
    if (m_sf) {
      sf_close(m_sf);
      ::unlink(m_part.c_str());
    }
  }

  void write(const int16_t* samples, size_t count) override {
    // After a failed write the recording is lost (the failure has been
    // reported); the run may still wind down, writing nothing more.
    if (!m_sf || m_failed || count == 0) return;
    // The chip renders a millisecond at a time: gather the samples, so the
    // file gets a few large writes instead of one small one per millisecond.
    m_buf.insert(m_buf.end(), samples, samples + count);
    if (m_buf.size() >= BUFFER_SAMPLES) flush();
  }

  void close() override {
    if (!m_sf) return;
    try {
      flush();
    } catch (...) {
      sf_close(m_sf);
      m_sf = nullptr;
      ::unlink(m_part.c_str());
      throw;
    }
    SNDFILE* sf = m_sf;
    m_sf = nullptr;
    const int rc = sf_close(sf);
    if (m_failed) {
      ::unlink(m_part.c_str());
      throw std::runtime_error("recording to \"" + m_path + "\" failed: " + m_why);
    }
    if (rc != 0) {
      ::unlink(m_part.c_str());
      throw std::runtime_error("recording to \"" + m_path + "\" failed: " + sf_error_number(rc));
    }
    if (std::rename(m_part.c_str(), m_path.c_str()) != 0) {
      const std::string why = std::strerror(errno);
      ::unlink(m_part.c_str());
      throw std::runtime_error("cannot finish the recording \"" + m_path + "\": " + why);
    }
  }

 private:
  void flush() {
    if (m_buf.empty()) return;
    const sf_count_t n = sf_count_t(m_buf.size());
    errno = 0;
    const sf_count_t written = sf_write_short(m_sf, m_buf.data(), n);
    m_buf.clear();
    if (written != n) {
      m_failed = true;
      m_why = write_error();
      throw std::runtime_error("recording to \"" + m_path + "\" failed: " + m_why);
    }
  }

  //  write_error - why the last write failed: the system's reason (disk full,
  //  file too large) when there is one, else libsndfile's
  std::string write_error() const {
    if (errno != 0) return std::strerror(errno);
    return sf_strerror(m_sf);
  }

  static constexpr size_t BUFFER_SAMPLES = 1 << 15;  // about 0.66 s at the chip's rate

  std::string m_path;      // the finished file
  std::string m_part;      // where it grows until close()
  SNDFILE* m_sf = nullptr;
  std::vector<int16_t> m_buf;  // samples not yet handed to libsndfile
  bool m_failed = false;       // a write failed: the recording is incomplete and is not kept
  std::string m_why;           // why it failed
};

}  // namespace

std::unique_ptr<AudioSink> make_file_sink(const std::string& path) { return std::make_unique<FileSink>(path); }

}  // namespace platform
