// machine_test.cpp - the machine factory: what a program gets for its options.
#include "machine.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "test_audio.h"

namespace platform {
namespace {

using testing::ScopedEnv;

// keyed_recorder - a machine without a sound device that records to path,
// its chip already sounding the test tone
std::unique_ptr<Machine> keyed_recorder(Pacing pacing, const std::string& path) {
  MachineOptions opts;
  opts.pacing = pacing;
  opts.audio = false;
  opts.record = path;
  auto m = make_machine(opts);
  for (const auto& rv : testing::TONE_VOICE)
    testing::fm_write(m->bus(), m->clock(), OPL_INDEX, rv.reg, rv.value);
  return m;
}

// read_recording - the samples of a finished recording into *s; a fatal
// failure when it cannot be opened (call under ASSERT_NO_FATAL_FAILURE)
void read_recording(const std::string& path, std::vector<int16_t>* s) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
  s->resize(size_t(info.frames));
  sf_read_short(sf, s->data(), info.frames);
  sf_close(sf);
}

TEST(Machine, SimulatedChipAnswersAtItsPorts) {
  MachineOptions opts;
  opts.pacing = Pacing::none;
  opts.audio = false;
  opts.chips = {0x388, 0x220};
  auto m = make_machine(opts);
  for (port_t p : {0x388, 0x220}) {
    const auto [a, b] = testing::probe(m->bus(), m->clock(), port_t(p));
    EXPECT_EQ(a, 0x00) << std::hex << p;
    EXPECT_EQ(b, 0xC0) << std::hex << p;
  }
  const auto [a, b] = testing::probe(m->bus(), m->clock(), 0x240);
  EXPECT_EQ(a, 0xE0);
  EXPECT_EQ(b, 0xE0);
  EXPECT_EQ(m->notice(), "");
  m->finish();
  m->finish();
}

TEST(Machine, UnpacedClockDoesNotWaitAndIdleIsANoOp) {
  MachineOptions opts;
  opts.pacing = Pacing::none;
  auto m = make_machine(opts);  // audio requested, but an unpaced run has no device
  EXPECT_EQ(m->clock().pacing(), Pacing::none);
  m->clock().delay(60'000);
  m->idle();
  EXPECT_EQ(m->clock().now_us(), 60'000'000u);
  EXPECT_EQ(m->notice(), "");
}

TEST(Machine, WithoutAnAudioDeviceItRunsSilentSaysSoInOneLineAndPrintsNothing) {
  // SDL's ALSA backend on a device that exists nowhere: libasound would print
  // its "ALSA lib ..." lines on stderr unless the machine has silenced it.
  ScopedEnv driver("SDL_AUDIODRIVER", "alsa");
  ScopedEnv device("AUDIODEV", "cw_no_such_pcm");
  MachineOptions opts;
  opts.pacing = Pacing::real;
  ::testing::internal::CaptureStderr();
  auto m = make_machine(opts);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "");

  const std::string n = m->notice();
  EXPECT_EQ(n.rfind("no audio device, running silent", 0), 0u) << n;
  EXPECT_LE(n.size(), 200u) << n;
  for (char c : n) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "control byte in: " << n;

  // Silent, but the chip is there all the same.
  const auto [a, b] = testing::probe(m->bus(), m->clock(), OPL_INDEX);
  EXPECT_EQ(a, 0x00);
  EXPECT_EQ(b, 0xC0);
  m->finish();
}

TEST(Machine, IdleRendersTheChipUpToTheWallClock) {
  testing::TempDir dir;
  const std::string path = dir / "idle.wav";
  auto m = keyed_recorder(Pacing::real, path);
  const uint64_t keyed_at = m->clock().now_us();
  const timespec pause{0, 50'000'000};  // the program waits 50 ms for a key
  nanosleep(&pause, nullptr);
  m->idle();
  const uint64_t now = m->clock().now_us();
  EXPECT_GE(now, keyed_at + 50'000);
  m->finish();

  std::vector<int16_t> s;
  ASSERT_NO_FATAL_FAILURE(read_recording(path, &s));
  // Every sample up to the clock's now, and the tone sounded through the wait.
  EXPECT_EQ(uint64_t(s.size()), now * OPL_RATE_HZ / 1'000'000);
  const size_t from = size_t(keyed_at * OPL_RATE_HZ / 1'000'000) + 500;
  EXPECT_NEAR(testing::frequency(s.data() + from, s.size() - from), testing::TONE_HZ, 2.0);
}

TEST(Machine, FinishWithATailLetsAToneKeyedOffAtTheEndDieAway) {
  struct Case {
    unsigned tail_ms;
    bool ends_silent;
  } cases[] = {{0, false}, {50, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail_ms);
    testing::TempDir dir;
    const std::string path = dir / "tail.wav";
    auto m = keyed_recorder(Pacing::none, path);
    m->clock().delay(100);
    // A break: the key-off goes out with no wait behind it, and the run ends.
    m->bus().outportb(OPL_INDEX, testing::KEY_REG);
    m->bus().outportb(port_t(OPL_INDEX + 1), testing::KEY_OFF);
    const uint64_t now = m->clock().now_us();
    m->finish(c.tail_ms);
    m->finish(c.tail_ms);

    std::vector<int16_t> s;
    ASSERT_NO_FATAL_FAILURE(read_recording(path, &s));
    EXPECT_EQ(uint64_t(s.size()), (now + c.tail_ms * 1000) * OPL_RATE_HZ / 1'000'000);
    ASSERT_GT(s.size(), 500u);
    int last = 0;  // loudest of the last 5 ms
    for (size_t n = s.size() - 250; n < s.size(); ++n) last = std::max(last, std::abs(int(s[n])));
    EXPECT_EQ(last < 50, c.ends_silent) << "loudest of the last 5 ms: " << last;
  }
}

TEST(Machine, DirectPortsWithoutPermissionAreRefusedClearly) {
  // In a child that has given up root (or never had it): asking for the ports
  // must fail at once, with a message that says what is needed.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
        MachineOptions opts;
        opts.ports = MachineOptions::Ports::direct;
        try {
          make_machine(opts);
        } catch (const std::runtime_error& e) {
          std::fprintf(stderr, "refused: %s\n", e.what());
          _exit(3);
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(3),
      "refused: direct port access (is not permitted: it needs root \\(CAP_SYS_RAWIO\\) \\(ioperm: |"
      "is not available on this system \\(ioperm: |is only available on x86)");
}

TEST(Machine, VirtualClockIsRequestedByTheEnvironment) {
  struct Case {
    const char* value;
    bool want;
  };
  for (const Case& c :
       {Case{nullptr, false}, Case{"1", true}, Case{"0", false}, Case{"", false}, Case{"yes", false}}) {
    if (c.value)
      setenv("CW_VIRTUAL_CLOCK", c.value, 1);
    else
      unsetenv("CW_VIRTUAL_CLOCK");
    EXPECT_EQ(virtual_clock_requested(), c.want) << (c.value ? c.value : "(unset)");
  }
  unsetenv("CW_VIRTUAL_CLOCK");
}

}  // namespace
}  // namespace platform
