#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/process.hpp"

extern char** environ;

namespace velko::platform {

void PipeReader::close() {
  if (h_ != -1) {
    ::close(static_cast<int>(h_));
    h_ = -1;
  }
}

Result<std::size_t> PipeReader::read(char* buf, std::size_t len) {
  if (h_ == -1) return std::size_t{0};
  for (;;) {
    ssize_t n = ::read(static_cast<int>(h_), buf, len);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return fail(os_error_text(errno));
  }
}

void Child::release() {
  if (valid() && !status_) {
    kill();
    wait();
  }
  out_.close();
  err_.close();
  proc_ = -1;
}

bool Child::valid() const { return proc_ != -1; }

namespace {

ExitStatus decode(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.exited = true;
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.code = 128 + WTERMSIG(st);
  }
  return s;
}

struct Fds {
  int r = -1, w = -1;
  ~Fds() {
    if (r != -1) ::close(r);
    if (w != -1) ::close(w);
  }
};

}  // namespace

Result<Child> Child::spawn(const Command& cmd) {
  Fds out, err;
  auto make_pipe = [](Fds& f) -> bool {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    f.r = p[0];
    f.w = p[1];
    return true;
  };
  if (cmd.out == Stdio::Pipe && !make_pipe(out)) return fail(os_error_text(errno));
  if (cmd.err == Stdio::Pipe && !make_pipe(err)) return fail(os_error_text(errno));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (cmd.out == Stdio::Pipe)
    posix_spawn_file_actions_adddup2(&fa, out.w, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (cmd.err == Stdio::Pipe)
    posix_spawn_file_actions_adddup2(&fa, err.w, 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);

  if (!cmd.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cmd.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling, whatever the parent changed.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Its own process group, so that a kill also reaches whatever it started.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  // A relative program stays relative to our folder, not to the child's.
  std::string program = cmd.cwd.empty() ? cmd.program.native() : std::filesystem::absolute(cmd.program).native();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> args(cmd.args.begin(), cmd.args.end());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  std::vector<char*> envp;
  char** env = environ;
  if (!cmd.env.empty()) {
    for (char** e = environ; *e; ++e) {
      std::string_view kv(*e);
      bool replaced = false;
      for (auto& [k, v] : cmd.env)
        if (kv.size() > k.size() && kv.substr(0, k.size()) == k && kv[k.size()] == '=') replaced = true;
      if (!replaced) env_store.emplace_back(kv);
    }
    for (auto& [k, v] : cmd.env) env_store.push_back(k + "=" + v);
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));

  Child c;
  c.proc_ = pid;
  c.pid_ = static_cast<std::uint64_t>(pid);
  if (out.r != -1) c.out_ = PipeReader(std::exchange(out.r, -1));
  if (err.r != -1) c.err_ = PipeReader(std::exchange(err.r, -1));
  return c;
}

std::optional<ExitStatus> Child::try_wait() {
  if (status_ || !valid()) return status_;
  int st;
  pid_t r;
  do {
    r = waitpid(static_cast<pid_t>(proc_), &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == static_cast<pid_t>(proc_)) status_ = decode(st);
  return status_;
}

ExitStatus Child::wait() {
  if (status_ || !valid()) return status_.value_or(ExitStatus{});
  int st;
  pid_t r;
  do {
    r = waitpid(static_cast<pid_t>(proc_), &st, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == static_cast<pid_t>(proc_) ? decode(st) : ExitStatus{};
  return *status_;
}

std::optional<ExitStatus> Child::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (auto s = try_wait()) return s;
  // A process descriptor becomes readable the moment the child ends, so the
  // wait costs nothing and adds no delay.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(proc_), 0));
  if (pidfd >= 0) {
    for (;;) {
      if (auto s = try_wait()) {
        ::close(pidfd);
        return s;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{pidfd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000 * 60)));
      if (r < 0 && errno != EINTR) break;
    }
    ::close(pidfd);
    return try_wait();
  }
  // Kernels without process descriptors: poll with a short back-off.
  auto step = std::chrono::milliseconds(1);
  for (;;) {
    if (auto s = try_wait()) return s;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, deadline - now));
    step = std::min(step * 2, std::chrono::milliseconds(20));
  }
}

void Child::kill() {
  if (valid() && !status_ && !try_wait()) ::kill(-static_cast<pid_t>(proc_), SIGKILL);
}

}  // namespace velko::platform
