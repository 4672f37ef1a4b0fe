// hamlib_line.cpp - PTT through Hamlib, with the library's own printing off,
// each call on a thread of its own with a deadline.
#include "hamlib_line.h"

#include <hamlib/rig.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "rigctld_line.h"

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
  HamlibPtt(RIG* rig, std::string what) : m_rig(rig), m_what(std::move(what)) {}
  ~HamlibPtt() override {
    NoSigpipe guard;
    rig_close(m_rig);
    rig_cleanup(m_rig);
  }

  void set(bool active) override {
    NoSigpipe guard;
    const ptt_t want = active ? RIG_PTT_ON : RIG_PTT_OFF;
    const int r = rig_set_ptt(m_rig, RIG_VFO_CURR, want);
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
    const int r = rig_get_ptt(m_rig, RIG_VFO_CURR, &ptt);
    if (r == -RIG_ENIMPL || r == -RIG_ENAVAIL) return;  // a radio that cannot tell
    if (r != RIG_OK) throw LineError(m_what + ": the radio does not answer: " + error_text(r));
    if (m_active && ptt == RIG_PTT_OFF) throw LineError(m_what + ": the radio has switched its PTT off");
  }

  void emergency_off() noexcept override {
    const int saved = errno;
    // The program is ending on a fatal signal: the library's own call is
    // the only way to its radio, and it is worth the risk.
    (void)rig_set_ptt(m_rig, RIG_VFO_CURR, RIG_PTT_OFF);
    errno = saved;
  }

 private:
  RIG* m_rig;
  std::string m_what;
  bool m_active = false;  // as last set
};

// TimedLine - a line whose calls run on a thread of their own: Hamlib has
// no deadline for a call (a CAT port's timeout times its retries can be
// seconds), so the caller waits RIG_DEADLINE_MS and then counts the call as
// failed, while the call itself may go on. A call that has not come back
// makes every later one fail at once, until it does. A thread still inside
// a call when the line goes is left to end by itself, and takes the line
// with it.
class TimedLine final : public TxLine {
 public:
  TimedLine(std::unique_ptr<TxLine> inner, std::string what)
      : m_state(std::make_shared<State>()), m_what(std::move(what)) {
    m_raw = inner.get();
    m_state->inner = std::move(inner);
    m_thread = std::thread(run, m_state);
  }
  ~TimedLine() override {
    std::unique_lock<std::mutex> lock(m_state->m);
    m_state->quit = true;
    m_state->cv.notify_all();
    const bool busy = m_state->busy;
    lock.unlock();
    if (busy)
      m_thread.detach();
    else
      m_thread.join();
  }

  void set(bool active) override {
    call([active](TxLine& l) { l.set(active); });
  }
  void check() override {
    call([](TxLine& l) { l.check(); });
  }
  // Not into the library while a call of the thread's is still inside it:
  // the handler of a fatal signal would wait for that call's locks forever.
  void emergency_off() noexcept override {
    if (!m_state->in_call) m_raw->emergency_off();
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::function<void(TxLine&)> job;  // the call waiting to be run
    bool busy = false;                 // a call runs
    std::atomic<bool> in_call{false};  // busy, readable without the lock
    bool quit = false;
    uint64_t done = 0;  // calls finished so far
    std::exception_ptr error;
    std::unique_ptr<TxLine> inner;
  };

  static void run(std::shared_ptr<State> st) {
    // Signals are the main thread's business (breaks, the emergency stop).
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lock(st->m);
    for (;;) {
      st->cv.wait(lock, [&] { return st->quit || st->job; });
      if (st->quit) break;
      std::function<void(TxLine&)> job = std::move(st->job);
      st->job = nullptr;
      st->busy = true;
      st->in_call = true;
      lock.unlock();
      std::exception_ptr error;
      try {
        job(*st->inner);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      st->busy = false;
      st->in_call = false;
      st->error = error;
      ++st->done;
      st->cv.notify_all();
    }
    lock.unlock();
    st->inner.reset();  // the radio closed here, however long that takes
  }

  void call(std::function<void(TxLine&)> job) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RIG_DEADLINE_MS);
    std::unique_lock<std::mutex> lock(m_state->m);
    // The call before may still be on its way: it gets this call's time too.
    if (!m_state->cv.wait_until(lock, deadline, [&] { return !m_state->busy; }))
      throw LineError(m_what + ": the radio has not answered for more than " +
                      std::to_string(RIG_DEADLINE_MS) + " ms");
    const uint64_t ticket = m_state->done + 1;
    m_state->job = std::move(job);
    m_state->cv.notify_all();
    if (!m_state->cv.wait_until(lock, deadline, [&] { return m_state->done >= ticket; }))
      throw LineError(m_what + ": the radio gave no answer within " + std::to_string(RIG_DEADLINE_MS) +
                      " ms");
    if (std::exception_ptr e = std::exchange(m_state->error, nullptr)) std::rethrow_exception(e);
  }

  std::shared_ptr<State> m_state;
  TxLine* m_raw;  // the line itself, for the emergency stop (no lock in a signal handler)
  std::string m_what;
  std::thread m_thread;
};

void set_conf(RIG* rig, const char* name, const std::string& value, const std::string& what) {
  const int r = rig_set_conf(rig, rig_token_lookup(rig, name), value.c_str());
  if (r != RIG_OK) throw LineError(what + ": " + name + " '" + value + "' is not taken: " + error_text(r));
}

}  // namespace

std::unique_ptr<TxLine> timed_line(std::unique_ptr<TxLine> inner, const std::string& what) {
  return std::make_unique<TimedLine>(std::move(inner), what);
}

std::string hamlib_version_text() {
  std::string v = hamlib_version2 ? hamlib_version2 : "Hamlib";
  return v;
}

std::unique_ptr<TxLine> open_hamlib_ptt(const LineSpec& spec) {
  if (spec.kind == LineSpec::Kind::rigctld) return open_rigctld_ptt(spec);
  silence_hamlib();
  rig_model_t model = spec.model;
  std::string path = spec.device;
  if (spec.kind == LineSpec::Kind::cm108) {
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
  const int r = rig_open(rig);
  if (r != RIG_OK) {
    rig_cleanup(rig);
    throw LineError("cannot open " + path + ": " + error_text(r));
  }
  const std::string what = "PTT " + spec.text;
  auto line = std::make_unique<TimedLine>(std::make_unique<HamlibPtt>(rig, what), what);
  line->set(false);  // whatever the radio did before, it receives now
  return line;
}

}  // namespace platform
