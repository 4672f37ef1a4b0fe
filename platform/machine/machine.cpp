// machine.cpp - puts a run's machine together: clock, port bus and sound.
#include "machine.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "direct_io.h"
#include "sim_bus.h"

namespace platform {

namespace {

// A key wait calls idle() this often while sound is on its way, and this
// seldom while nothing can be heard (well inside the clock's 100 ms limit for
// following the wall clock, so no time is lost from a recording).
constexpr int IDLE_SOUNDING_MS = 10;
constexpr int IDLE_QUIET_MS = 50;

// Shown once before the first screen when the run has to be silent.
constexpr const char* NO_AUDIO_NOTICE = "no audio device, running silent";
constexpr size_t MAX_REASON = 120;  // a library's reason is cut to keep the notice one line

//  one_line - a library's reason as one printable line
std::string one_line(const std::string& why) {
  std::string reason;
  for (char c : why) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';  // a line break or escape inside the reason stays out
    if (c == ' ' && (reason.empty() || reason.back() == ' ')) continue;
    reason += c;
  }
  while (!reason.empty() && reason.back() == ' ') reason.pop_back();
  return reason;
}

//  no_audio_notice - the notice with the library's reason, as one printable line
std::string no_audio_notice(const std::string& why) {
  std::string reason = one_line(why);
  if (reason.size() > MAX_REASON) reason = reason.substr(0, MAX_REASON - 3) + "...";
  if (reason.empty()) return NO_AUDIO_NOTICE;
  return std::string(NO_AUDIO_NOTICE) + " (" + reason + ")";
}

class MachineImpl final : public Machine {
 public:
  explicit MachineImpl(const MachineOptions& opts)
      // Real hardware has real timers: its waits always follow the wall clock.
      : m_clock(opts.ports == MachineOptions::Ports::direct ? Pacing::real : opts.pacing) {
    if (opts.ports == MachineOptions::Ports::direct) {
      m_bus = std::make_unique<DirectBus>();
      return;
    }
    std::unique_ptr<AudioSink> live;
    // An unpaced clock runs far ahead of any sound card: it only renders.
    if (opts.audio && m_clock.pacing() == Pacing::real) {
      std::string why;
      live = make_sdl_sink(opts.audio_device, &why);
      // A device asked for by name, or sound required, is not done without.
      if (!live && !opts.audio_device.empty()) throw std::runtime_error("--audio-device: " + one_line(why));
      if (!live && opts.audio_required) {
        const std::string reason = one_line(why);
        throw std::runtime_error("--audio required: there is no audio device" +
                                 (reason.empty() ? std::string() : " (" + reason + ")"));
      }
      if (!live) m_notice = no_audio_notice(why);
    }
    std::unique_ptr<AudioSink> file;
    if (!opts.record.empty()) file = make_file_sink(opts.record, opts.record_rate_hz);
    if (live && file)
      m_sink = make_tee_sink(std::move(live), std::move(file));
    else if (live)
      m_sink = std::move(live);
    else if (file)
      m_sink = std::move(file);
    else
      m_sink = make_null_sink();
    m_sim = std::make_unique<SimBus>(m_clock, m_sink.get(), opts.chips);
    m_clock.set_lead(opts.lead_ms);
    m_clock.set_quiet_gate(m_sim.get());
  }

  ~MachineImpl() override {
    m_clock.set_quiet_gate(nullptr);
    m_sim.reset();  // stops listening to the clock before the sink goes
  }

  Clock& clock() override { return m_clock; }
  PortBus& bus() override { return m_sim ? static_cast<PortBus&>(*m_sim) : *m_bus; }
  std::string notice() const override { return m_notice; }
  int idle_wait_ms() override { return m_sim && !m_sim->quiet() ? IDLE_SOUNDING_MS : IDLE_QUIET_MS; }

  bool sound_standby(bool on, std::string* why) override {
    return !m_sink || m_finished || m_sink->standby(on, why);
  }

  bool sound_lost(std::string* why) override { return m_sink && !m_finished && m_sink->lost(why); }

  void finish(unsigned tail_ms) override {
    if (m_finished) return;
    m_finished = true;
    if (m_sim) m_sim->advance_to(m_clock.now_us() + uint64_t(tail_ms) * 1000);
    if (m_sink) m_sink->close();
  }

 private:
  Clock m_clock;
  std::unique_ptr<AudioSink> m_sink;  // what the chips' sound goes to
  std::unique_ptr<SimBus> m_sim;      // the simulated bus, or
  std::unique_ptr<PortBus> m_bus;     // the real one
  std::string m_notice;
  bool m_finished = false;
};

}  // namespace

std::unique_ptr<Machine> make_machine(const MachineOptions& opts) {
  return std::make_unique<MachineImpl>(opts);
}

bool virtual_clock_requested() {
  const char* v = std::getenv("CW_VIRTUAL_CLOCK");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace platform
