// child_process.h - a program run by a test: its arguments and environment,
// its standard streams (text in, a pipe to write to, output captured or sent
// to a file), a file size limit, a deadline, and a stop that signals only the
// child it started.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

// Where one of the child's standard streams goes or comes from.
struct Stream {
  enum class Kind {
    null,     // /dev/null
    pipe,     // a pipe: output captured into out()/err(); input written with write_input()
    file,     // the file at path (output: created or truncated)
    text,     // input only: these bytes, then the end of input
    inherit,  // the test program's own
    closed,   // output only: a pipe whose reading end is closed already (as after "| head -c 1"):
              // every write fails with EPIPE and raises SIGPIPE
  };
  Kind kind = Kind::null;
  std::string value;  // file: its path; text: the bytes

  static Stream null() { return {}; }
  static Stream pipe() { return {Kind::pipe, {}}; }
  static Stream file(std::string path) { return {Kind::file, std::move(path)}; }
  static Stream text(std::string bytes) { return {Kind::text, std::move(bytes)}; }
  static Stream inherit() { return {Kind::inherit, {}}; }
  static Stream closed() { return {Kind::closed, {}}; }
};

struct ChildSpec {
  std::vector<std::string> args;  // args[0] is the program's path (not searched on PATH)
  std::vector<std::string> env;   // "NAME=value"; the whole environment unless inherit_env
  bool inherit_env = false;       // also the test program's environment; env's names win
  std::string cwd;                // "" = the test program's
  Stream in = Stream::null();
  Stream out = Stream::pipe();
  Stream err = Stream::pipe();
  std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE (soft limit); a write past it fails with EFBIG
  std::optional<uid_t> uid;               // run as this user (and the group of the same number)
};

// ChildProcess - one started child. The destructor stops it if it still runs.
class ChildProcess {
 public:
  using ms = std::chrono::milliseconds;
  static constexpr ms DEADLINE{30'000};  // generous: a loaded machine runs a program slowly

  //  ChildProcess - starts spec; throws std::runtime_error when it cannot
  explicit ChildProcess(const ChildSpec& spec);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return m_pid; }

  //  write_input - bytes to a piped standard input; false when it is closed
  bool write_input(const std::string& bytes);
  //  close_input - the end of a piped standard input
  void close_input();

  //  running - false once the child has ended (it is reaped then)
  bool running();
  //  wait - its exit status (128 + signal number when a signal ended it),
  //  reading captured output meanwhile; past the deadline it is killed
  //  (SIGKILL: 137, never a status an orderly end gives)
  int wait(ms deadline = DEADLINE);
  //  wait_for_exit - as wait, but past the deadline the child is left running: nullopt
  std::optional<int> wait_for_exit(ms deadline = DEADLINE);
  //  signal - sends signo to the child, if it still runs
  void signal(int signo);
  //  stop - SIGTERM, and SIGKILL if it has not ended within grace; reaped
  void stop(ms grace = ms(3000));
  //  kill_now - SIGKILL at once; reaped
  void kill_now();

  const std::string& out() const { return m_out; }  // captured standard output
  const std::string& err() const { return m_err; }  // captured standard error
  std::optional<int> status() const { return m_status; }
  //  killed_by - the signal that ended the child (it did not exit by itself), 0 = none
  int killed_by() const { return m_killed_by; }
  //  cpu_seconds - user and system time the child used, once it has ended
  double cpu_seconds() const { return m_cpu_s; }

 private:
  void reap(int wstatus, const rusage& ru);
  bool drain(int timeout_ms);  // reads what the captured pipes hold; false when nothing came

  pid_t m_pid = -1;
  int m_in = -1, m_out_fd = -1, m_err_fd = -1;  // our ends of the pipes
  std::string m_out, m_err;
  std::optional<int> m_status;
  int m_killed_by = 0;
  double m_cpu_s = 0;
};

// Ran - what a finished child left.
struct Ran {
  int status = -1;  // exit status, or 128 + signal number
  std::string out, err;
  int killed_by = 0;  // the signal that ended it, 0 when it exited by itself
  double cpu_s = 0;   // user and system time it used
};

//  run - starts spec and waits for its end (at most deadline)
Ran run(const ChildSpec& spec, ChildProcess::ms deadline = ChildProcess::DEADLINE);

}  // namespace platform::testing
