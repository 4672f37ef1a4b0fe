// audio_file_test.cpp - recordings: written as WAV or FLAC, read back with
// libsndfile, and never left looking complete when a run does not finish.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "audio.h"
#include "file_formats.h"
#include "sim_bus.h"
#include "test_audio.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::CaptureSink;
using testing::TempDir;

// Sink that hands every sample on to two others, for recording and keeping.
struct Both : AudioSink {
  AudioSink& a;
  AudioSink& b;
  Both(AudioSink& a, AudioSink& b) : a(a), b(b) {}
  void write(const int16_t* s, size_t n) override {
    a.write(s, n);
    b.write(s, n);
  }
};

//  parts_of - the temporary files of recordings to path that are still there
std::vector<std::string> parts_of(const std::string& path) {
  const fs::path p(path);
  const std::string stem = p.filename().string() + ".";
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(p.parent_path())) {
    const std::string n = e.path().filename().string();
    if (n.size() > stem.size() + 5 && n.compare(0, stem.size(), stem) == 0 &&
        n.compare(n.size() - 5, 5, ".part") == 0)
      found.push_back(e.path().string());
  }
  return found;
}

// A short beacon element: the voice, 300 ms of tone, key-off, 200 ms of release.
void play_element(AudioSink& sink) {
  Clock clock{Pacing::none};
  SimBus bus{clock, &sink, {0x388}};
  for (const auto& rv : testing::TONE_VOICE) testing::fm_write(bus, clock, 0x388, rv.reg, rv.value);
  clock.delay(300);
  testing::fm_write(bus, clock, 0x388, testing::KEY_REG, testing::KEY_OFF);
  clock.delay(200);
}

struct Format {
  const char* name;
  int major;
};
// Shown by its file name when a case fails.
void PrintTo(const Format& f, std::ostream* os) {
  *os << f.name;
}

class Recording : public ::testing::TestWithParam<Format> {};

TEST_P(Recording, ReadsBackSampleForSample) {
  TempDir dir;
  const std::string path = dir / GetParam().name;
  CaptureSink kept;
  {
    auto file = make_file_sink(path);
    Both both(*file, kept);
    play_element(both);
    EXPECT_FALSE(fs::exists(path)) << "not under its name before it is complete";
    EXPECT_EQ(parts_of(path).size(), 1u) << "it grows beside its name";
    file->close();
    file->close();  // idempotent
  }
  EXPECT_TRUE(parts_of(path).empty());
  ASSERT_GT(kept.samples.size(), 20'000u);

  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.samplerate, OPL_RATE_HZ);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, GetParam().major);
  EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  ASSERT_EQ(info.frames, sf_count_t(kept.samples.size()));
  std::vector<int16_t> back(kept.samples.size());
  EXPECT_EQ(sf_read_short(sf, back.data(), sf_count_t(back.size())), sf_count_t(back.size()));
  sf_close(sf);
  EXPECT_EQ(back, kept.samples);
  EXPECT_NEAR(testing::frequency(back.data() + 3'000, 10'000), testing::TONE_HZ, 1.0);
  std::ifstream raw(path, std::ios::binary);
  char magic[12] = {};
  raw.read(magic, sizeof magic);
  if (GetParam().major == SF_FORMAT_WAVEX) {
    EXPECT_EQ(std::string(magic, 4), "RIFF") << "a plain WAV, not RF64, while it is small";
    EXPECT_EQ(std::string(magic + 8, 4), "WAVE");
  }
}

INSTANTIATE_TEST_SUITE_P(AudioFile, Recording,
                         // A recording below 4 GB is a RIFF WAVE file (extensible format header).
                         ::testing::Values(Format{"beacon.wav", SF_FORMAT_WAVEX},
                                           Format{"beacon.flac", SF_FORMAT_FLAC},
                                           Format{"BEACON.WAV", SF_FORMAT_WAVEX},
                                           Format{"b.e.FLAC", SF_FORMAT_FLAC}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

// Other formats and rates: what comes back is the beacon's tone, at the
// file's rate, as long as the sound (the lossy codecs pad a little).
struct Encoded {
  const char* name;
  int rate_asked;  // 0 = the format's own
  int rate;        // the file's
  int major;
  bool exact_length;
};

void PrintTo(const Encoded& e, std::ostream* os) {
  *os << e.name << " at " << e.rate << " Hz";
}

class EncodedRecording : public ::testing::TestWithParam<Encoded> {};

TEST_P(EncodedRecording, ReadsBackAsTheTone) {
  const Encoded& e = GetParam();
  TempDir dir;
  const std::string path = dir / e.name;
  CaptureSink kept;
  {
    auto file = make_file_sink(path, e.rate_asked);
    Both both(*file, kept);
    play_element(both);
    file->close();
  }
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.samplerate, e.rate);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, e.major);
  const double expected = double(kept.samples.size()) * e.rate / OPL_RATE_HZ;
  if (e.exact_length)
    EXPECT_EQ(info.frames, sf_count_t(std::llround(expected)));
  else
    EXPECT_NEAR(double(info.frames), expected, 0.05 * e.rate);
  std::vector<int16_t> back(size_t(info.frames));
  EXPECT_EQ(sf_read_short(sf, back.data(), info.frames), info.frames);
  sf_close(sf);
  // The tone sounds from 20 ms (the voice's writes) to 322 ms.
  const size_t from = size_t(0.06 * e.rate), n = size_t(0.2 * e.rate);
  ASSERT_GT(back.size(), from + n);
  EXPECT_NEAR(testing::frequency(back.data() + from, n, e.rate), testing::TONE_HZ, 1.0);
  const int peak = testing::peak(kept.samples.data() + size_t(0.06 * OPL_RATE_HZ), size_t(0.2 * OPL_RATE_HZ));
  EXPECT_NEAR(testing::peak(back.data() + from, n), peak, peak / 10);
  // Silence well after the release.
  EXPECT_LT(testing::peak(back.data() + size_t(0.45 * e.rate), size_t(0.05 * e.rate)), 300);
}

INSTANTIATE_TEST_SUITE_P(AudioFile, EncodedRecording,
                         ::testing::Values(Encoded{"beacon.ogg", 0, OPL_RATE_HZ, SF_FORMAT_OGG, false},
                                           Encoded{"beacon.opus", 0, 48000, SF_FORMAT_OGG, false},
                                           Encoded{"BEACON.OPUS", 16000, 16000, SF_FORMAT_OGG, false},
                                           Encoded{"beacon.mp3", 0, 48000, SF_FORMAT_MPEG, false},
                                           Encoded{"beacon.mp3", 11025, 11025, SF_FORMAT_MPEG, false},
                                           Encoded{"beacon.ogg", 22050, 22050, SF_FORMAT_OGG, false},
                                           Encoded{"beacon.wav", 22050, 22050, SF_FORMAT_WAVEX, true},
                                           Encoded{"beacon.flac", 8000, 8000, SF_FORMAT_FLAC, true},
                                           Encoded{"beacon.wav", 96000, 96000, SF_FORMAT_WAVEX, true}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n + "_" + std::to_string(info.param.rate);
                         });

TEST(AudioFile, NamesAndRatesAreCheckedBeforeAnythingIsWritten) {
  struct Case {
    const char* path;
    int rate;
    const char* says;
  } cases[] = {
      {"a.wav", 0, ""},
      {"a.FLAC", 11025, ""},
      {"a.ogg", 8000, ""},
      {"a.opus", 24000, ""},
      {"a.Mp3", 44100, ""},
      {"a.wav", 7999, "from 8000 to 192000 Hz"},
      {"a.ogg", 192001, "from 8000 to 192000 Hz"},
      {"a.opus", 11025, "Opus takes 8000, 12000, 16000, 24000 or 48000 Hz, not 11025"},
      {"a.mp3", 96000,
       "MP3 takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz, not 96000"},
      {"a.aiff", 0, "the name must end in .wav, .flac, .ogg, .opus or .mp3"},
      {"dir.mp3/a", 0, "the name must end in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " at " + std::to_string(c.rate));
    const std::string why = file_sink_problem(c.path, c.rate);
    if (*c.says == 0)
      EXPECT_EQ(why, "");
    else
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

// Every rate that passes the check before a run is one libsndfile writes,
// and every rate it cannot write is refused by that check, not found out at
// the end of a render: FLAC above 65535 Hz takes only whole tens of Hz.
TEST(AudioFile, TheRatesCheckedBeforehandAreTheOnesLibsndfileWrites) {
  TempDir dir;
  std::vector<int> rates = {MIN_RATE_HZ, 11025, 49716, 65535, 96000, 96001, 176400, 191999, MAX_RATE_HZ};
  for (int r = 65530; r <= 65560; ++r) rates.push_back(r);
  for (int r = MIN_RATE_HZ + 1; r < MAX_RATE_HZ; r += 4999) rates.push_back(r);  // odd ones across the range
  const std::vector<int16_t> tone(4096, 1000);
  for (const char* name : {"a.flac", "a.wav", "a.ogg"}) {
    const FileFormat* f = file_format_for(name);
    ASSERT_NE(f, nullptr) << name;
    for (int rate : rates) {
      // Ogg Vorbis takes long to set up: a few of its rates are enough.
      if (f->sf_format == (SF_FORMAT_OGG | SF_FORMAT_VORBIS) && rate % 5 != 0 && rate != 49716) continue;
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate));
      SF_INFO info{};
      info.samplerate = rate;
      info.channels = 1;
      info.format = f->sf_format;
      SNDFILE* sf = sf_open((dir / name).c_str(), SFM_WRITE, &info);
      bool written = sf != nullptr;
      if (sf) {
        written = sf_write_short(sf, tone.data(), sf_count_t(tone.size())) == sf_count_t(tone.size());
        written = sf_close(sf) == 0 && written;
      }
      EXPECT_EQ(file_sink_problem(name, rate).empty(), written) << file_sink_problem(name, rate);
    }
  }
  EXPECT_NE(file_sink_problem("a.flac", 96001).find("FLAC takes a rate above 65535 Hz only in whole tens"),
            std::string::npos);
}

TEST(AudioFile, UnfinishedRecordingLeavesNothingAndKeepsAnOlderFile) {
  TempDir dir;
  const std::string path = dir / "old.wav";
  { std::ofstream(path) << "an older recording"; }
  {
    auto file = make_file_sink(path);
    play_element(*file);
  }  // gone without close(): a run that failed half-way
  EXPECT_TRUE(parts_of(path).empty());
  EXPECT_EQ(testing::read_text(path), "an older recording");
}

// FileSizeLimit - writes past limit bytes fail with EFBIG (as on a full disk)
// while it lives, instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &m_old);
    m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = m_old;
    lim.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_old_handler);
  }

 private:
  rlimit m_old{};
  void (*m_old_handler)(int);
};

//  noise - samples that no encoder can pack small (FLAC would shrink a steady value to nothing)
std::vector<int16_t> noise(size_t n) {
  std::vector<int16_t> v(n);
  uint32_t x = 12345;
  for (int16_t& s : v) {
    x = x * 1103515245u + 12345u;
    s = int16_t(x >> 16);
  }
  return v;
}

TEST(AudioFile, AWriteThatFailsIsReportedAndLeavesNoFile) {
  for (const char* name : {"full.wav", "full.flac"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string path = dir / name;
    { std::ofstream(path) << "an older recording"; }
    auto file = make_file_sink(path);
    std::string said;
    {
      FileSizeLimit limit(64 * 1024);  // room for a second or so of sound
      const std::vector<int16_t> loud = noise(OPL_RATE_HZ);
      try {
        for (int s = 0; s < 20; ++s) file->write(loud.data(), loud.size());
        file->close();
      } catch (const std::runtime_error& e) {
        said = e.what();
      }
      // The run winds down: later samples and the close do not make it look complete.
      const std::vector<int16_t> more(OPL_RATE_HZ, 1);
      file->write(more.data(), more.size());
      try {
        file->close();
      } catch (const std::runtime_error&) {
      }
    }
    EXPECT_NE(said.find("recording to \"" + path + "\" failed: File too large"), std::string::npos) << said;
    EXPECT_TRUE(parts_of(path).empty());
    EXPECT_EQ(testing::read_text(path), "an older recording");
  }
}

TEST(AudioFile, AFailedWriteAlsoFailsTheCloseEvenWithRoomAgain) {
  TempDir dir;
  const std::string path = dir / "later.wav";
  auto file = make_file_sink(path);
  const std::vector<int16_t> loud = noise(OPL_RATE_HZ);
  {
    FileSizeLimit limit(64 * 1024);
    EXPECT_THROW(for (int s = 0; s < 20; ++s) file->write(loud.data(), loud.size()), std::runtime_error);
  }
  // Space again (the limit is gone): the samples lost stay lost, and the file is not kept.
  file->write(loud.data(), loud.size());
  EXPECT_THROW(file->close(), std::runtime_error);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(parts_of(path).empty());
}

TEST(AudioFile, FinishedFileGetsTheUsualPermissions) {
  TempDir dir;
  const std::string path = dir / "perm.wav";
  const mode_t old = umask(022);
  auto file = make_file_sink(path);
  file->close();
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(AudioFile, TwoRecordingsToOneNameEachEndCompleteAndUnmixed) {
  // Two runs with the same output name (a retried render, two beacons of one
  // script): each writes its own file, and the name ends up holding exactly
  // one run's recording, never a mixture.
  TempDir dir;
  const std::string path = dir / "same.wav";
  const std::vector<int16_t> a = noise(OPL_RATE_HZ / 2), b(OPL_RATE_HZ, 1000);
  auto first = make_file_sink(path);
  auto second = make_file_sink(path);
  EXPECT_EQ(parts_of(path).size(), 2u) << "a temporary file for each run";
  first->write(a.data(), a.size());
  second->write(b.data(), b.size());
  first->close();
  second->write(b.data(), b.size());  // the second goes on after the first took the name
  auto read_back = [&] {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<int16_t> v(size_t(sf ? info.frames : 0));
    if (sf) sf_read_short(sf, v.data(), sf_count_t(v.size()));
    if (sf) sf_close(sf);
    return v;
  };
  EXPECT_EQ(read_back(), a) << "the first run's recording, complete";
  second->close();
  std::vector<int16_t> both_b = b;
  both_b.insert(both_b.end(), b.begin(), b.end());
  EXPECT_EQ(read_back(), both_b) << "the second run's recording, complete and alone";
  EXPECT_TRUE(parts_of(path).empty());
}

TEST(AudioFile, ATemporaryFileReplacedMeanwhileIsNotTakenForTheRecording) {
  TempDir dir;
  const std::string path = dir / "taken.wav";
  auto file = make_file_sink(path);
  ASSERT_EQ(parts_of(path).size(), 1u);
  const std::string part = parts_of(path)[0];
  ASSERT_EQ(std::remove(part.c_str()), 0);
  { std::ofstream(part) << "someone else's file"; }
  const std::vector<int16_t> s = noise(1000);
  file->write(s.data(), s.size());
  try {
    file->close();
    ADD_FAILURE() << "a file not written by this run was given the name";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("was removed or replaced"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(testing::read_text(part), "someone else's file") << "not ours: left alone";
}

TEST(AudioFile, BadNamesAreRefusedClearly) {
  TempDir dir;
  fs::create_directory(dir / "taken.wav");
  ASSERT_EQ(mkfifo((dir / "pipe.flac").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string says;
  };
  for (const Case& c :
       {Case{dir / "beacon.aac", ".wav, .flac, .ogg, .opus or .mp3"},
        Case{dir / "beacon", ".wav, .flac, .ogg, .opus or .mp3"},
        Case{dir / "beacon.opus", "Opus takes 8000, 12000, 16000, 24000 or 48000 Hz"},
        Case{dir / "no/such/dir/beacon.wav", "No such file or directory"},
        Case{dir / "taken.wav", "Is a directory"}, Case{dir / "pipe.flac", "not a regular file"}}) {
    try {
      make_file_sink(c.path, c.path.ends_with(".opus") ? 44100 : 0);
      ADD_FAILURE() << c.path << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace platform
