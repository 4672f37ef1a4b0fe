// audio_file.cpp - a recording of the chip's output: WAV, FLAC, Ogg Vorbis,
// Opus or MP3 (file_formats.h), 16-bit mono at the chip's own rate or
// resampled to the one asked for, through libsndfile.
//
// The samples go to a temporary file of the run's own beside the name,
// "<name>.XXXXXX.part", created exclusively; close() finishes it and only then
// renames it to its name, so a run that is killed or fails half-way never
// leaves a truncated file that looks complete, and two runs writing the same
// name never write into one file: each renames its own complete file, the
// last one to finish wins. A .wav is written as RF64 that libsndfile turns
// into a plain WAV on close when it stays below 4 GB: a long recording (12
// hours and more) goes on past the RIFF size limit instead of ending in a
// broken header.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "audio.h"
#include "file_formats.h"
#include "resampler.h"

namespace platform {

namespace {

constexpr const char* PART_SUFFIX = ".part";  // the temporary file's name ends so
constexpr int TEMP_TRIES = 100;               // names tried before giving up

//  random_tag - six letters and digits for a temporary name, new on every call
std::string random_tag() {
  static const char ALNUM[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t x = 0;
  if (getrandom(&x, sizeof x, GRND_NONBLOCK) != ssize_t(sizeof x)) {
    static uint64_t counter = 0;  // no entropy yet (early boot): time, pid and a counter
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    x = uint64_t(ts.tv_nsec) ^ uint64_t(ts.tv_sec) << 30 ^ uint64_t(getpid()) << 40 ^
        ++counter * 0x9E3779B97F4A7C15ull;
  }
  std::string s;
  for (int k = 0; k < 6; ++k, x /= 62) s += ALNUM[x % 62];
  return s;
}

class FileSink final : public AudioSink {
 public:
  FileSink(const std::string& path, int rate_hz) : m_path(path) {
    if (std::string why = file_format_problem(path, rate_hz); !why.empty())
      throw std::runtime_error("cannot record to \"" + path + "\": " + why);
    const FileFormat& format = *file_format_for(path);
    SF_INFO info{};
    info.samplerate = rate_hz ? rate_hz : format.default_rate_hz;
    info.channels = 1;
    info.format = format.sf_format;
    if (info.samplerate != OPL_RATE_HZ)
      m_resampler = std::make_unique<Resampler>(OPL_RATE_HZ, info.samplerate);
    // The name is checked now, not at the end of a long run: only a regular
    // file is replaced (a directory or a device of that name is not).
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      throw std::runtime_error("cannot record to \"" + path +
                               "\": " + (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));

    // 0666: the finished file gets the permissions the umask leaves, as any new file does.
    for (int t = 0; t < TEMP_TRIES && m_fd < 0; ++t) {
      m_part = path + "." + random_tag() + PART_SUFFIX;
      m_fd = ::open(m_part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) throw std::runtime_error("cannot record to \"" + path + "\": " + std::strerror(errno));
    struct stat own {};
    ::fstat(m_fd, &own);
    m_dev = own.st_dev;
    m_ino = own.st_ino;
    // The descriptor stays ours (SF_FALSE): close() checks, with it, that the
    // file under the temporary name is still the one this run wrote.
    m_sf = sf_open_fd(m_fd, SFM_WRITE, &info, SF_FALSE);
    if (!m_sf) {
      const std::string why = sf_strerror(nullptr);
      drop_part();
      throw std::runtime_error("cannot record to \"" + path + "\": " + why);
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64)
      sf_command(m_sf, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  }

  ~FileSink() override {
    // Not closed: the recording is incomplete, so it does not appear under its name.
    if (m_sf) {
      sf_close(m_sf);
      m_sf = nullptr;
      drop_part();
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
      drop_part();
      throw;
    }
    SNDFILE* sf = m_sf;
    m_sf = nullptr;
    const int rc = sf_close(sf);
    if (m_failed) {
      drop_part();
      throw std::runtime_error("recording to \"" + m_path + "\" failed: " + m_why);
    }
    if (rc != 0) {
      drop_part();
      throw std::runtime_error("recording to \"" + m_path + "\" failed: " + sf_error_number(rc));
    }
    if (!part_is_ours()) {  // removed or replaced meanwhile: that file is not this recording
      ::close(std::exchange(m_fd, -1));
      throw std::runtime_error("cannot finish the recording \"" + m_path + "\": its temporary file \"" +
                               m_part + "\" was removed or replaced");
    }
    // A failure the system reports only at close (a full disk over NFS) is caught here.
    if (::close(std::exchange(m_fd, -1)) != 0) {
      const std::string why = std::strerror(errno);
      ::unlink(m_part.c_str());
      throw std::runtime_error("recording to \"" + m_path + "\" failed: " + why);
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

  //  part_is_ours - the temporary name still holds the file this run created
  bool part_is_ours() const {
    struct stat st {};
    return ::lstat(m_part.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino;
  }

  //  drop_part - the temporary file closed and, when it is still ours, removed
  void drop_part() {
    if (m_fd < 0) return;
    if (part_is_ours()) ::unlink(m_part.c_str());
    ::close(std::exchange(m_fd, -1));
  }

  std::string m_path;  // the finished file
  std::string m_part;  // where it grows until close(): "<m_path>.XXXXXX.part"
  int m_fd = -1;       // open on m_part, until close()
  dev_t m_dev = 0;     // m_part's file as created
  ino_t m_ino = 0;
  SNDFILE* m_sf = nullptr;
  std::unique_ptr<Resampler> m_resampler;  // to the file's rate, when it is not the chip's
  std::vector<int16_t> m_buf;              // samples not yet handed to libsndfile
  bool m_failed = false;                   // a write failed: the recording is incomplete and is not kept
  std::string m_why;                       // why it failed
};

}  // namespace

std::unique_ptr<AudioSink> make_file_sink(const std::string& path, int rate_hz) {
  return std::make_unique<FileSink>(path, rate_hz);
}

std::string file_sink_problem(const std::string& path, int rate_hz) {
  return file_format_problem(path, rate_hz);
}

std::string recording_name_problem(const std::string& path) {
  return file_format_problem(path, 0);
}

}  // namespace platform
