// audio_file.cpp - a recording of the chip's output: WAV, FLAC, Ogg Vorbis,
// Opus or MP3 (file_formats.h), 16-bit mono at the chip's own rate or
// resampled to the one asked for, through libsndfile.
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
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio.h"
#include "file_formats.h"
#include "resampler.h"

namespace platform {

namespace {

class FileSink final : public AudioSink {
 public:
  FileSink(const std::string& path, int rate_hz) : m_path(path), m_part(path + ".part") {
    if (std::string why = file_format_problem(path, rate_hz); !why.empty())
      throw std::runtime_error("cannot record to \"" + path + "\": " + why);
    const FileFormat& format = *file_format_for(path);
    SF_INFO info{};
    info.samplerate = rate_hz ? rate_hz : format.default_rate_hz;
    info.channels = 1;
    info.format = format.sf_format;
    if (info.samplerate != OPL_RATE_HZ) m_resampler = std::make_unique<Resampler>(OPL_RATE_HZ, info.samplerate);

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
    if (m_resampler) {
      const std::vector<int16_t>& out = m_resampler->convert(samples, count);
      m_buf.insert(m_buf.end(), out.begin(), out.end());
    } else {
      m_buf.insert(m_buf.end(), samples, samples + count);
    }
    if (m_buf.size() >= BUFFER_SAMPLES) flush();
  }

  void close() override {
    if (!m_sf) return;
    try {
      if (m_resampler && !m_failed) {
        const std::vector<int16_t>& tail = m_resampler->finish();
        m_buf.insert(m_buf.end(), tail.begin(), tail.end());
      }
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
  std::unique_ptr<Resampler> m_resampler;  // to the file's rate, when it is not the chip's
  std::vector<int16_t> m_buf;  // samples not yet handed to libsndfile
  bool m_failed = false;       // a write failed: the recording is incomplete and is not kept
  std::string m_why;           // why it failed
};

}  // namespace

std::unique_ptr<AudioSink> make_file_sink(const std::string& path, int rate_hz) {
  return std::make_unique<FileSink>(path, rate_hz);
}

std::string file_sink_problem(const std::string& path, int rate_hz) { return file_format_problem(path, rate_hz); }

}  // namespace platform
