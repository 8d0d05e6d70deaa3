#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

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

namespace {

// Everything the child needs, made before it starts: between the start and
// exec the child may only make system calls.
struct StartPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // null: stay
  int out = -1, err = -1;     // -1: the null device
  int report = -1;            // the child writes errno here when it cannot exec
  bool end_with_starter = false;
  pid_t parent = 0;
};

// The child makes its system calls itself rather than through the C library:
// under a sanitizer vfork becomes fork, and the library's wrappers there are
// the sanitizer's, whose locks may be held by a thread that did not come along.
long sys(long n, long a = 0, long b = 0, long c = 0, long d = 0) noexcept {
  long r = ::syscall(n, a, b, c, d);
  return r < 0 ? -errno : r;
}

[[noreturn]] void child_fail(const StartPlan* p, long err) noexcept {
  int code = static_cast<int>(err < 0 ? -err : err);
  (void)sys(SYS_write, p->report, reinterpret_cast<long>(&code), sizeof code);
  for (;;) (void)sys(SYS_exit_group, 127);
}

// A descriptor that is not one of the standard three, so that the moves below
// never overwrite a source before it is used.
int above_stdio(const StartPlan* p, int fd) noexcept {
  if (fd < 0 || fd > 2) return fd;
  long moved = sys(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) child_fail(p, moved);
  return static_cast<int>(moved);
}

// The kernel's own sigaction record (the generic layout of x86-64 and arm64).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

[[noreturn]] void child_main(const StartPlan* p) noexcept {
  // Default handling of every signal before any is let through; the ones that
  // cannot be changed refuse, which does no harm.
  KernelSigaction dfl{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig < NSIG; ++sig)
    (void)sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, sizeof dfl.mask);
  // Its own process group, so that a kill also reaches whatever it started.
  if (long r = sys(SYS_setpgid, 0, 0); r < 0) child_fail(p, r);
  if (p->end_with_starter) {
    if (long r = sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL); r < 0) child_fail(p, r);
    // The starter may have ended before the call above took effect.
    if (sys(SYS_getppid) != p->parent) child_fail(p, ESRCH);
  }
  long opened = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDWR | O_CLOEXEC);
  if (opened < 0) child_fail(p, opened);
  const int null_fd = above_stdio(p, static_cast<int>(opened));
  const int out = above_stdio(p, p->out < 0 ? null_fd : p->out);
  const int err = above_stdio(p, p->err < 0 ? null_fd : p->err);
  // Every source is above 2 now, so dup3 never meets equal descriptors.
  for (auto [from, to] : {std::pair{null_fd, 0}, std::pair{out, 1}, std::pair{err, 2}})
    if (long r = sys(SYS_dup3, from, to, 0); r < 0) child_fail(p, r);
  if (p->cwd)
    if (long r = sys(SYS_chdir, reinterpret_cast<long>(p->cwd)); r < 0) child_fail(p, r);
  const std::uint64_t none = 0;
  (void)sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, sizeof none);
  long r = sys(SYS_execve, reinterpret_cast<long>(p->program), reinterpret_cast<long>(p->argv),
               reinterpret_cast<long>(p->envp));
  child_fail(p, r);
}

// Kept apart so that nothing of the caller's frame lives across vfork.
__attribute__((noinline)) pid_t start_child(const StartPlan* plan) {
  pid_t pid = ::vfork();
  if (pid == 0) child_main(plan);
  return pid;
}

// How long a started child may take to reach exec. With vfork we are held
// until it does; where vfork is a plain fork (under a sanitizer) a child that
// hangs before exec must not hang its starter.
constexpr int kExecWaitMs = 30'000;

std::atomic<ExecWaitFault> exec_wait_fault{ExecWaitFault::None};

// The child's errno when it could not exec, 0 when it did, ETIMEDOUT when it
// did neither in time, another error when the wait itself failed.
int wait_for_exec(int report) {
  const ExecWaitFault fault = exec_wait_fault.exchange(ExecWaitFault::None);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExecWaitMs);
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd pfd{report, POLLIN, 0};
    int ready = fault == ExecWaitFault::Poll ? (errno = ENOMEM, -1) : ::poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return errno;
    if (ready <= 0) continue;
    int code = 0;
    ssize_t got;
    do {
      got = fault == ExecWaitFault::Read ? (errno = EIO, -1) : ::read(report, &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return 0;  // closed on exec
    return got == static_cast<ssize_t>(sizeof code) && code != 0 ? code : EIO;
  }
}

}  // namespace

// Children here inherit only what is not close-on-exec; there is no list to fail.
void set_inherit_list_fault(bool) {}
void set_start_faults(int) {}
void set_exec_wait_fault(ExecWaitFault fault) { exec_wait_fault = fault; }

Result<Child> Child::spawn(const Command& cmd) {
  Fds out, err, report;
  auto make_pipe = [](Fds& f) -> bool {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    f.r = p[0];
    f.w = p[1];
    return true;
  };
  if (cmd.out == Stdio::Pipe && !make_pipe(out)) return fail(os_error_text(errno));
  if (cmd.err == Stdio::Pipe && !make_pipe(err)) return fail(os_error_text(errno));
  if (!make_pipe(report)) return fail(os_error_text(errno));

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

  StartPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = env;
  plan.cwd = cmd.cwd.empty() ? nullptr : cmd.cwd.c_str();
  plan.out = out.w;
  plan.err = err.w;
  plan.report = report.w;
  plan.end_with_starter = cmd.end_with_starter;
  plan.parent = ::getpid();

  // No signal handler may run in the child while it shares our memory.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = start_child(&plan);
  const int start_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail(os_error_text(start_errno));

  // The report pipe closes on exec; anything read from it is the child's errno.
  ::close(std::exchange(report.w, -1));
  if (int code = wait_for_exec(report.r); code != 0) {
    // Ended before it is reaped, whatever the cause: a child that has not
    // reached exec, or that runs its program by now, would hold us here. One
    // that reported its errno is ending anyway; its group, if it has one yet,
    // holds whatever its program started.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(code));
  }

  Child c;
  c.proc_ = pid;
  c.pid_ = static_cast<std::uint64_t>(pid);
  if (out.r != -1) c.out_ = PipeReader(std::exchange(out.r, -1));
  if (err.r != -1) c.err_ = PipeReader(std::exchange(err.r, -1));
  return c;
}

std::optional<ExitStatus> Child::try_wait() {
  if (status_ || !valid()) return status_;
  std::lock_guard lk(*reap_lock_);
  int st;
  pid_t r;
  do {
    r = waitpid(static_cast<pid_t>(proc_), &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == static_cast<pid_t>(proc_)) {
    status_ = decode(st);
  } else if (r < 0) {
    // Reaped elsewhere (or never ours): it cannot be waited for any more.
    wait_error_ = os_error_text(errno);
    status_ = ExitStatus{};
  }
  return status_;
}

ExitStatus Child::wait() {
  if (status_ || !valid()) return status_.value_or(ExitStatus{});
  // The end is awaited without the lock, so that a kill meanwhile is not held
  // up; a failure shows again in the reaping below.
  (void)wait_ended();
  std::lock_guard lk(*reap_lock_);
  int st;
  pid_t r;
  do {
    r = waitpid(static_cast<pid_t>(proc_), &st, 0);
  } while (r < 0 && errno == EINTR);
  if (r == static_cast<pid_t>(proc_)) {
    status_ = decode(st);
  } else {
    wait_error_ = os_error_text(errno);
    status_ = ExitStatus{};
  }
  return *status_;
}

Status Child::wait_ended() const {
  if (status_ || !valid()) return {};
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(proc_), &info, WEXITED | WNOWAIT) == 0) return {};
    if (errno != EINTR) return fail(os_error_text(errno));
  }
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
  if (!valid()) return;
  std::lock_guard lk(*reap_lock_);
  // Unreaped, the pid and its group are still ours even when the child has
  // ended; what it started may still be running in the group.
  if (!status_) ::kill(-static_cast<pid_t>(proc_), SIGKILL);
}

}  // namespace velko::platform
