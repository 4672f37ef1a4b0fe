// hamlib_line.cpp - PTT through Hamlib, with the library's own printing off.
#include "hamlib_line.h"

#include <hamlib/rig.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

namespace platform {

namespace {

// Hamlib prints its debug and error texts on stderr, which would tear the
// drawn screen: its level goes to none and its output into this sink.
extern "C" int quiet_hamlib(enum rig_debug_level_e, rig_ptr_t, const char*, va_list) {
  return 0;
}

void silence_hamlib() {
  rig_set_debug(RIG_DEBUG_NONE);
  rig_set_debug_callback(quiet_hamlib, nullptr);
}

//  error_text - Hamlib's short text for a status, without its line break
std::string error_text(int status) {
  std::string s = rigerror2(status) ? rigerror2(status) : "error";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "error " + std::to_string(status) : s;
}

// NoSigpipe - a write to a daemon that has gone raises SIGPIPE, whose default
// action would end the program with the PTT still on: it is held back during
// a call into Hamlib, and one that came is taken away, so the write fails
// with EPIPE and the call reports an error instead.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigpending(&m_pending);
    pthread_sigmask(SIG_BLOCK, &pipe, &m_old);
  }
  ~NoSigpipe() {
    if (!sigismember(&m_pending, SIGPIPE)) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec zero{0, 0};
      const int saved = errno;
      while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
      }
      errno = saved;
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t m_old, m_pending;
};

class HamlibPtt final : public TxLine {
 public:
  HamlibPtt(RIG* rig, std::string what, bool network)
      : m_rig(rig), m_what(std::move(what)), m_network(network) {}
  ~HamlibPtt() override {
    NoSigpipe guard;
    rig_close(m_rig);
    rig_cleanup(m_rig);
  }

  void set(bool active) override {
    NoSigpipe guard;
    const ptt_t want = active ? RIG_PTT_ON : RIG_PTT_OFF;
    int r = rig_set_ptt(m_rig, RIG_VFO_CURR, want);
    if (r != RIG_OK && reconnected()) r = rig_set_ptt(m_rig, RIG_VFO_CURR, want);
    if (r != RIG_OK)
      throw LineError(m_what + ": the PTT could not be switched " + (active ? "on" : "off") + ": " +
                      error_text(r));
    m_active = active;
  }

  // The radio is asked for its PTT: no answer is a failure, and so is a PTT
  // the radio has dropped by itself (its own transmit timer, say) while the
  // beacon still sounds.
  void check() override {
    NoSigpipe guard;
    ptt_t ptt = RIG_PTT_OFF;
    int r = rig_get_ptt(m_rig, RIG_VFO_CURR, &ptt);
    if (r != RIG_OK && r != -RIG_ENIMPL && r != -RIG_ENAVAIL && reconnected())
      r = rig_get_ptt(m_rig, RIG_VFO_CURR, &ptt);
    if (r == -RIG_ENIMPL || r == -RIG_ENAVAIL) return;  // a radio that cannot tell
    if (r != RIG_OK) throw LineError(m_what + ": the radio does not answer: " + error_text(r));
    if (m_active && ptt == RIG_PTT_OFF) throw LineError(m_what + ": the radio has switched its PTT off");
  }

  void emergency_off() noexcept override {
    const int saved = errno;
    if (m_network) {
      // rigctld's own command, straight onto its socket: a system call only.
      static const char off[] = "T 0\n";
      const int fd = m_rig->state.rigport.fd;
      if (fd >= 0) (void)!::send(fd, off, sizeof off - 1, MSG_NOSIGNAL);
    } else {
      // The program is ending on a fatal signal: the library's own call is
      // the only way to its radio, and it is worth the risk.
      (void)rig_set_ptt(m_rig, RIG_VFO_CURR, RIG_PTT_OFF);
    }
    errno = saved;
  }

 private:
  // A busy rigctld now and then drops a connection: a network PTT that fails
  // connects once more and asks again. A daemon that has gone refuses the new
  // connection, and the failure stands. A radio on a CAT port gets no second
  // try: Hamlib already retries its serial transactions.
  bool reconnected() {
    if (!m_network) return false;
    rig_close(m_rig);
    return rig_open(m_rig) == RIG_OK;
  }

  RIG* m_rig;
  std::string m_what;
  bool m_network;
  bool m_active = false;  // as last set
};

void set_conf(RIG* rig, const char* name, const std::string& value, const std::string& what) {
  const int r = rig_set_conf(rig, rig_token_lookup(rig, name), value.c_str());
  if (r != RIG_OK) throw LineError(what + ": " + name + " '" + value + "' is not taken: " + error_text(r));
}

}  // namespace

std::string hamlib_version_text() {
  std::string v = hamlib_version2 ? hamlib_version2 : "Hamlib";
  return v;
}

std::unique_ptr<TxLine> open_hamlib_ptt(const LineSpec& spec) {
  silence_hamlib();
  rig_model_t model = spec.model;
  std::string path = spec.device;
  if (spec.kind == LineSpec::Kind::rigctld) {
    model = RIG_MODEL_NETRIGCTL;
    path = spec.device + ":" + std::to_string(spec.port);
  } else if (spec.kind == LineSpec::Kind::cm108) {
    model = RIG_MODEL_DUMMY;  // no radio: only the adapter's GPIO pin
  }
  NoSigpipe guard;
  RIG* rig = rig_init(model);
  if (!rig) throw LineError("Hamlib knows no rig model " + std::to_string(model) + " (rigctl -l lists them)");
  try {
    if (spec.kind == LineSpec::Kind::cm108) {
      set_conf(rig, "ptt_type", "CM108", spec.text);
      set_conf(rig, "ptt_pathname", path, spec.text);
    } else {
      set_conf(rig, "rig_pathname", path, spec.text);
      // PTT through the CAT port, where the model has no way of its own (the
      // dummy rig).
      if (spec.kind == LineSpec::Kind::hamlib && rig->caps->ptt_type == RIG_PTT_NONE)
        set_conf(rig, "ptt_type", "RIG", spec.text);
    }
    if (spec.baud > 0) set_conf(rig, "serial_speed", std::to_string(spec.baud), spec.text);
  } catch (...) {
    rig_cleanup(rig);
    throw;
  }
  // A PTT read must ask the radio, not Hamlib's cache, or a radio that has
  // gone would go unnoticed.
  rig_set_cache_timeout_ms(rig, HAMLIB_CACHE_ALL, 0);
  int r = rig_open(rig);
  if (r != RIG_OK && spec.kind == LineSpec::Kind::rigctld) {
    // A busy rigctld now and then drops a fresh connection, as in reconnected().
    const timespec pause{0, 100'000'000};
    nanosleep(&pause, nullptr);
    r = rig_open(rig);
  }
  if (r != RIG_OK) {
    rig_cleanup(rig);
    throw LineError("cannot open " + path + ": " + error_text(r));
  }
  auto line = std::make_unique<HamlibPtt>(rig, "PTT " + spec.text, spec.kind == LineSpec::Kind::rigctld);
  line->set(false);  // whatever the radio did before, it receives now
  return line;
}

}  // namespace platform
