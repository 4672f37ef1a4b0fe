// child_process.cpp - fork, the child's set-up and exec; pipes read with poll.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace platform::testing {

namespace {

struct Pipe {
  int r = -1, w = -1;
  void open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    r = fds[0];
    w = fds[1];
  }
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const ChildSpec& spec) {
  if (spec.args.empty()) throw std::runtime_error("ChildProcess: no program");
  // Everything the child needs is made before the fork: after it, the child
  // only calls what is safe between fork and exec.
  std::vector<char*> argv;
  for (const std::string& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The given variables first, then the inherited ones they do not name: a
  // program that looks a name up finds the given value.
  std::vector<std::string> env_s = spec.env;
  auto given = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const std::string& e : spec.env)
      if (std::string_view(e).substr(0, e.find('=')) == name) return true;
    return false;
  };
  if (spec.inherit_env)
    for (char** e = environ; *e; ++e)
      if (!given(*e)) env_s.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Standard input given as text goes through a file, so a large text never
  // blocks on a full pipe.
  int text_fd = -1;
  if (spec.in.kind == Stream::Kind::text) {
    char tmpl[] = "/tmp/cw-child-in-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    size_t done = 0;
    while (done < spec.in.value.size()) {
      ssize_t n = ::write(fd, spec.in.value.data() + done, spec.in.value.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    ::close(fd);
    // Opened here and unlinked at once: the child reads it through its descriptor.
    text_fd = ::open(tmpl, O_RDONLY | O_CLOEXEC);
    ::unlink(tmpl);
    if (text_fd < 0) throw std::runtime_error("cannot reopen the standard input's text");
  }
  // An output to a file is emptied here as well as in the child: a test that
  // watches the file from now on must not see what an earlier run left in it
  // before the child gets to open it.
  for (const Stream* s : {&spec.out, &spec.err}) {
    if (s->kind != Stream::Kind::file) continue;
    const int fd = ::open(s->value.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  Pipe in, out, err;
  if (spec.in.kind == Stream::Kind::pipe) in.open();
  if (spec.out.kind == Stream::Kind::pipe) out.open();
  if (spec.err.kind == Stream::Kind::pipe) err.open();
  // A closed pipe: only its writing end is kept, for the child.
  Pipe broken;
  if (spec.out.kind == Stream::Kind::closed || spec.err.kind == Stream::Kind::closed) {
    broken.open();
    close_fd(broken.r);
  }

  const pid_t pid = ::fork();
  if (pid < 0) close_fd(text_fd);
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    auto place = [text_fd, &broken](const Stream& s, int target, int pipe_end) {
      int fd = -1;
      switch (s.kind) {
        case Stream::Kind::inherit:
          return;
        case Stream::Kind::closed:
          fd = broken.w;
          break;
        case Stream::Kind::pipe:
          fd = pipe_end;
          break;
        case Stream::Kind::null:
          fd = ::open("/dev/null", O_RDWR);
          break;
        case Stream::Kind::text:
          fd = text_fd;
          break;
        case Stream::Kind::file:
          fd = target == 0 ? ::open(s.value.c_str(), O_RDONLY)
                           : ::open(s.value.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          break;
      }
      if (fd < 0 || ::dup2(fd, target) < 0) _exit(126);
    };
    place(spec.in, 0, in.r);
    place(spec.out, 1, out.w);
    place(spec.err, 2, err.w);
    if (!spec.cwd.empty() && ::chdir(spec.cwd.c_str()) != 0) _exit(125);
    if (spec.file_size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      rlimit lim{};
      ::getrlimit(RLIMIT_FSIZE, &lim);
      lim.rlim_cur = *spec.file_size_limit;
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (spec.uid && (::setgid(gid_t(*spec.uid)) != 0 || ::setuid(*spec.uid) != 0)) _exit(124);
    ::signal(SIGPIPE, SIG_DFL);  // as a shell starts a program, whatever the test program does
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  m_pid = pid;
  close_fd(text_fd);
  close_fd(in.r);
  close_fd(out.w);
  close_fd(err.w);
  close_fd(broken.w);
  m_in = in.w;
  m_out_fd = out.r;
  m_err_fd = err.r;
}

ChildProcess::~ChildProcess() {
  close_input();
  stop();
  close_fd(m_out_fd);
  close_fd(m_err_fd);
}

bool ChildProcess::write_input(const std::string& bytes) {
  size_t done = 0;
  while (m_in >= 0 && done < bytes.size()) {
    ssize_t n = ::write(m_in, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return m_in >= 0;
}

void ChildProcess::close_input() {
  close_fd(m_in);
}

void ChildProcess::reap(int wstatus, const rusage& ru) {
  m_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  m_killed_by = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  m_cpu_s = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  m_pid = -1;
}

bool ChildProcess::running() {
  if (m_pid <= 0) return false;
  int st = 0;
  rusage ru{};
  if (::wait4(m_pid, &st, WNOHANG, &ru) == m_pid) {
    reap(st, ru);
    return false;
  }
  return true;
}

bool ChildProcess::drain(int timeout_ms) {
  pollfd fds[2] = {{m_out_fd, POLLIN, 0}, {m_err_fd, POLLIN, 0}};
  if (m_out_fd < 0 && m_err_fd < 0) return false;
  if (::poll(fds, 2, timeout_ms) <= 0) return false;
  bool progress = false;
  for (int k = 0; k < 2; ++k) {
    if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    progress = true;
    if (n <= 0) {
      close_fd(k == 0 ? m_out_fd : m_err_fd);
      continue;
    }
    (k == 0 ? m_out : m_err).append(buf, size_t(n));
  }
  return progress;
}

std::optional<int> ChildProcess::wait_for_exit(ms deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // Its output is read meanwhile: a child blocked on a full pipe would never end.
  while (running()) {
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    if (!drain(5)) std::this_thread::sleep_for(ms(5));
  }
  while (drain(0)) {
  }
  return m_status;
}

int ChildProcess::wait(ms deadline) {
  if (std::optional<int> s = wait_for_exit(deadline)) return *s;
  // Hung: killed outright, so that the status can never pass for an orderly end.
  kill_now();
  while (drain(0)) {
  }
  return m_status.value_or(-1);
}

void ChildProcess::signal(int signo) {
  if (m_pid > 0) ::kill(m_pid, signo);  // only ever our own child, by its pid
}

void ChildProcess::kill_now() {
  if (!running()) return;
  ::kill(m_pid, SIGKILL);
  int st = 0;
  rusage ru{};
  while (::wait4(m_pid, &st, 0, &ru) < 0 && errno == EINTR) {
  }
  reap(st, ru);
}

void ChildProcess::stop(ms grace) {
  if (!running()) return;
  ::kill(m_pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + grace;
  while (running()) {
    if (std::chrono::steady_clock::now() >= end) return kill_now();
    std::this_thread::sleep_for(ms(5));
  }
}

Ran run(const ChildSpec& spec, ChildProcess::ms deadline) {
  ChildProcess child(spec);
  Ran r;
  r.status = child.wait(deadline);
  r.out = child.out();
  r.err = child.err();
  r.killed_by = child.killed_by();
  r.cpu_s = child.cpu_seconds();
  return r;
}

}  // namespace platform::testing
