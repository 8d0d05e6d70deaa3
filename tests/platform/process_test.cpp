#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "common/text.hpp"
#include "platform/process.hpp"
#include "support/alloc_count.hpp"
#include "support/gate.hpp"
#include "support/support.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

using namespace velko;
using namespace std::chrono_literals;

namespace {

using test::child_command;

platform::Output run_ok(const platform::Command& c) {
  auto r = platform::run_collect(c, std::chrono::steady_clock::now() + 60s);
  EXPECT_TRUE(std::holds_alternative<platform::Output>(r));
  return std::get<platform::Output>(r);
}


}  // namespace

TEST(Process, ArgumentsArriveIntact) {
  const std::vector<std::string> args = {
      "plain",
      "with space",
      "",
      "embedded \"quotes\" here",
      "\"",
      "trailing backslash\\",
      "two trailing\\\\",
      "C:\\path with space\\",
      "back\\\\\"slash-quote",
      "tab\there",
      "Кириллица и пробелы",
      "emoji 🎬",
      "-ss",
      "00:00:01.000",
      "*?<>|&^%PATH%",
  };
  platform::Command c = child_command({"echo-args"});
  for (const auto& a : args) c.arg(a);
  auto out = run_ok(c);
  ASSERT_TRUE(out.status.success()) << out.err;
  std::string expected;
  for (const auto& a : args) expected += text::hex_lower(a) + "\n";
  std::string got = out.out;
  std::erase(got, '\r');
  EXPECT_EQ(got, expected);
}

#ifdef _WIN32
// The stand-in tool in a folder of its own, told to write its last argument,
// the folder's "ran", as a file when it runs.
platform::Command marker_tool(const test::TempDir& dir) {
  const auto tool = dir.path() / test::child_exe().filename();
  std::error_code ec;
  std::filesystem::create_hard_link(test::child_exe(), tool, ec);
  if (ec) std::filesystem::copy_file(test::child_exe(), tool);
  test::write_file(dir / "fake-ffmpeg-plan.txt", "0 none\n");
  platform::Command c;
  c.program = tool;
  c.arg_path(dir / "ran");
  return c;
}

TEST(Process, WithoutTheInheritListNothingStarts) {
  test::TempDir dir;
  const platform::Command c = marker_tool(dir);

  struct Fault {
    Fault() { platform::set_inherit_list_fault(true); }
    ~Fault() { platform::set_inherit_list_fault(false); }
  };
  {
    Fault fault;
    auto r = platform::run_collect(c, std::chrono::steady_clock::now() + 60s);
    ASSERT_TRUE(std::holds_alternative<platform::RunFailure>(r));
    const auto& f = std::get<platform::RunFailure>(r);
    EXPECT_EQ(f.kind, platform::RunError::SpawnFailed);
    EXPECT_NE(f.detail.find("(os error 8)"), std::string::npos) << f.detail;
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  }
  auto out = run_ok(c);
  EXPECT_TRUE(out.status.success());
  EXPECT_TRUE(std::filesystem::exists(dir / "ran"));
}

// Under load Wine now and then ends a new child before it runs, and the start
// fails with ERROR_INTERNAL_ERROR; such a start is tried again, a few times.
TEST(Process, AChildEndedBeforeItRanIsStartedAgain) {
  test::TempDir dir;
  const platform::Command c = marker_tool(dir);

  struct Faults {
    ~Faults() { platform::set_start_faults(0); }
  } reset;
  platform::set_start_faults(platform::kStartAttempts - 1);
  auto out = run_ok(c);
  EXPECT_TRUE(out.status.success());
  EXPECT_TRUE(std::filesystem::exists(dir / "ran"));

  std::filesystem::remove(dir / "ran");
  platform::set_start_faults(platform::kStartAttempts);
  auto r = platform::run_collect(c, std::chrono::steady_clock::now() + 60s);
  ASSERT_TRUE(std::holds_alternative<platform::RunFailure>(r));
  const auto& f = std::get<platform::RunFailure>(r);
  EXPECT_EQ(f.kind, platform::RunError::SpawnFailed);
  EXPECT_NE(f.detail.find("(os error 1359)"), std::string::npos) << f.detail;
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

// mingw's winpthreads reuses the record of a std::thread detached after its
// body ended while that thread's exit still works on it; the next threads then
// run another's body twice (a reader on a moved-from pipe crashed) or not at
// all (the run waited in vain for its output). The child holds such an exit
// until run_collect's readers exist; in a process of its own, since which
// record a new thread gets depends on every thread the process had before.
TEST(Process, ReadersAreNotThrownOffByAThreadDetachedLate) {
  auto r = platform::run_collect(child_command({"detach-race"}), std::chrono::steady_clock::now() + 240s);
  ASSERT_TRUE(std::holds_alternative<platform::Output>(r)) << std::get<platform::RunFailure>(r).detail;
  const auto& out = std::get<platform::Output>(r);
  EXPECT_EQ(out.status.code, 0) << out.out << out.err;
  EXPECT_NE(out.out.find("collected"), std::string::npos) << out.out << out.err;
}
#endif

TEST(Process, ExitCodeIsReported) {
  auto out = run_ok(child_command({"exit", "7"}));
  EXPECT_TRUE(out.status.exited);
  EXPECT_EQ(out.status.code, 7);
  EXPECT_FALSE(out.status.success());
}

TEST(Process, MissingProgramFailsToSpawn) {
  platform::Command c;
  c.program = test::test_bin_dir() / "no-such-program-here";
  auto r = platform::run_collect(c, std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(std::holds_alternative<platform::RunFailure>(r));
  const auto& f = std::get<platform::RunFailure>(r);
  EXPECT_EQ(f.kind, platform::RunError::SpawnFailed);
  EXPECT_NE(f.detail.find("(os error "), std::string::npos) << f.detail;
}

TEST(Process, DeadlineKillsASleepingChild) {
  auto start = std::chrono::steady_clock::now();
  auto r = platform::run_collect(child_command({"sleep", "60000"}), start + 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<platform::RunFailure>(r));
  EXPECT_EQ(std::get<platform::RunFailure>(r).kind, platform::RunError::TimedOut);
  EXPECT_LT(took, 20s);
}

// Moving a child hands its handles over and allocates nothing: the moves are
// noexcept, where a failing allocation would end the program.
TEST(Process, MovingAChildAllocatesNothing) {
  auto spawned = platform::Child::spawn(child_command({"exit", "3"}));
  ASSERT_TRUE(spawned) << spawned.error();
  platform::Child a = std::move(*spawned);
  platform::Child c;
  std::size_t allocations = 0;
  {
    test::CountAllocations count;
    platform::Child b(std::move(a));
    c = std::move(b);
    allocations = count.so_far().calls;
  }
  EXPECT_EQ(allocations, 0u);
  // The moved-from ones are empty and harmless; the last one owns the child.
  EXPECT_FALSE(a.valid());
  a.kill();
  EXPECT_FALSE(a.try_wait());
  ASSERT_TRUE(c.valid());
  const platform::ExitStatus st = c.wait();
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 3);
  // A moved-from child takes a new one again.
  a = std::move(c);
  EXPECT_TRUE(a.valid());
  EXPECT_EQ(a.wait().code, 3);
}

TEST(Process, DroppedChildIsKilledAndReaped) {
  std::uint64_t id;
  {
    auto c = platform::Child::spawn(child_command({"sleep", "60000"}));
    ASSERT_TRUE(c) << c.error();
    id = c->id();
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(c->running());
  }
  EXPECT_TRUE(test::process_gone(id));
}

// The tests' stand-ins name themselves by id and start time: what one reports
// of itself must match what the system says of it from outside, and the same id
// with another start (a newer process given a freed id) is not it.
TEST(Process, AStandInsOwnMarkNamesItAlone) {
  platform::Command cmd = child_command({"mark"});
  cmd.out = platform::Stdio::Pipe;
  auto c = platform::Child::spawn(cmd);
  ASSERT_TRUE(c) << c.error();
  std::string got;
  char buf[64];
  while (got.find('\n') == std::string::npos) {
    auto n = c->out().read(buf, sizeof buf);
    ASSERT_TRUE(n && *n > 0) << "no word from the child";
    got.append(buf, *n);
  }
  const test::ProcessMark mark = test::parse_process_mark(got);
  EXPECT_EQ(mark.pid, c->id());
  ASSERT_NE(mark.start, 0u) << got;
  EXPECT_EQ(test::process_start(mark.pid), mark.start);
  EXPECT_FALSE(test::process_ended(mark));
  EXPECT_TRUE(test::process_ended(test::ProcessMark{mark.pid, mark.start + 1}));
  c->kill();
  c->wait();
  EXPECT_TRUE(test::process_ended(mark));
}

// A kill ends what the child started too: a helper holding the child's end of
// a pipe would otherwise keep a reader of that pipe from ever reaching its end.
TEST(Process, AKillEndsWhatTheChildStarted) {
  platform::Command c = child_command({"hold-pipe", "120000"});
  c.out = platform::Stdio::Pipe;
  auto ch = platform::Child::spawn(c);
  ASSERT_TRUE(ch) << ch.error();
  char buf[64];
  std::string got;
  while (got.find("held") == std::string::npos) {
    auto n = ch->out().read(buf, sizeof buf);
    ASSERT_TRUE(n && *n > 0) << "no word from the child";
    got.append(buf, *n);
  }
  ch->kill();
  test::Watchdog guard(60s, "reading the pipe of a killed child to its end");
  auto rest = ch->out().read_all();
  EXPECT_TRUE(rest) << rest.error();
  EXPECT_FALSE(ch->wait().success());
}

// A child that ended but left a process holding its output: Windows ends that
// process with the child's job; elsewhere it is not reachable (it may be a
// browser the child opened) and the run gives up on the output after a grace.
TEST(Process, WhatAnEndedChildLeftBehindDoesNotHoldTheRun) {
  test::Watchdog guard(60s, "a run whose child left a process holding its output");
  auto r = platform::run_collect(child_command({"hold-pipe", "0", "120000"}), std::chrono::steady_clock::now() + 60s);
#ifdef _WIN32
  ASSERT_TRUE(std::holds_alternative<platform::Output>(r)) << std::get<platform::RunFailure>(r).detail;
  const auto& out = std::get<platform::Output>(r);
  EXPECT_TRUE(out.status.success());
  EXPECT_NE(out.out.find("held"), std::string::npos);
#else
  ASSERT_TRUE(std::holds_alternative<platform::RunFailure>(r));
  EXPECT_EQ(std::get<platform::RunFailure>(r).kind, platform::RunError::ReadFailed);
#endif
}

TEST(Process, KillAfterExitIsHarmless) {
  auto c = platform::Child::spawn(child_command({"exit", "0"}));
  ASSERT_TRUE(c) << c.error();
  auto st = c->wait();
  EXPECT_TRUE(st.success());
  c->kill();
  c->kill();
  EXPECT_TRUE(c->wait().success());
}

// A kill from another thread while the owner waits for the child's end only
// signals: were it to reap the child, the owner's wait would go on with a pid
// that another process may hold by then.
TEST(Process, AKillFromAnotherThreadLeavesTheReapingToTheOwner) {
  auto c = platform::Child::spawn(child_command({"exit", "3"}));
  ASSERT_TRUE(c) << c.error();
  const std::uint64_t id = c->id();
  std::thread killer([&] {
    // The kill comes once the child has ended, looked at without reaping it.
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (h) {
      WaitForSingleObject(h, INFINITE);
      CloseHandle(h);
    }
#else
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
#endif
    c->kill();
  });
  const auto ended = c->wait_ended();
  killer.join();
  EXPECT_TRUE(ended) << ended.error();
#ifndef _WIN32
  // Still there to be reaped by its owner.
  siginfo_t info{};
  EXPECT_EQ(waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOWAIT | WNOHANG), 0) << std::strerror(errno);
  EXPECT_EQ(static_cast<std::uint64_t>(info.si_pid), id);
#endif
  const auto st = c->wait();
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 3);
  EXPECT_EQ(c->wait_error(), "");
}

TEST(Process, FloodedStderrDoesNotDeadlock) {
  auto out = run_ok(child_command({"flood-stderr", "8000000"}));
  ASSERT_TRUE(out.status.success());
  EXPECT_GE(out.err.size(), 8000000u);
  EXPECT_EQ(out.out.substr(0, 4), "done");
}

TEST(Process, PipedOutputCanBeReadWhileRunning) {
  platform::Command c = child_command({"echo-args", "a"});
  c.out = platform::Stdio::Pipe;
  auto ch = platform::Child::spawn(c);
  ASSERT_TRUE(ch) << ch.error();
  auto all = ch->out().read_all();
  ASSERT_TRUE(all);
  std::string got = *all;
  std::erase(got, '\r');
  EXPECT_EQ(got, "61\n");
  EXPECT_TRUE(ch->wait().success());
}

TEST(Process, AStopEndsTheRunAndKillsTheChild) {
  std::atomic<bool> stop{true};
  const auto start = std::chrono::steady_clock::now();
  auto r = platform::run_collect(child_command({"sleep", "60000"}), start + 60s, &stop);
  ASSERT_TRUE(std::holds_alternative<platform::RunFailure>(r));
  EXPECT_EQ(std::get<platform::RunFailure>(r).kind, platform::RunError::Stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // only catches a wait for the child
}

// The processor time of a child counts its own work and, while they run, that
// of what it started; a reaped child tells nothing.
TEST(Process, ProcessorTimeCountsTheChildAndWhatItStarted) {
  // The spinner stops by its own clock at 400 ms; the system's account of it
  // moves in ticks (10 ms here, 15.6 ms on Windows), so the count awaited is
  // well below that, or it could stop a tick short and never get there.
  for (const char* verb : {"spin", "spin-child"}) {
    auto c = platform::Child::spawn(child_command({verb, "400"}));
    ASSERT_TRUE(c) << c.error();
    std::optional<std::chrono::nanoseconds> used;
    EXPECT_TRUE(test::eventually([&] {
      used = c->cpu_time();
      return used && *used >= 300ms;
    }, 120s)) << verb << ": " << (used ? std::chrono::duration_cast<std::chrono::milliseconds>(*used).count() : -1);
    // Counted while the child sleeps, not only once its minute is over.
    EXPECT_FALSE(c->try_wait()) << verb;
    c->kill();
    c->wait();
    EXPECT_FALSE(c->cpu_time()) << verb;
  }
}

// The processor time this process has used.
std::chrono::nanoseconds own_processor_time() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return {};
  auto ticks = [](const FILETIME& t) { return (std::int64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
#else
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
#endif
}

// A child that has done its work and now waits adds nothing to its count, as
// an ffmpeg stuck on its own locks must look idle to the export's stall watch,
// however busy its parent is meanwhile (Wine answers a question about another
// process's times with the caller's own).
TEST(Process, ProcessorTimeStandsStillWhileTheChildSleeps) {
  platform::Command cmd = child_command({"spin", "200"});
  cmd.out = platform::Stdio::Pipe;
  auto c = platform::Child::spawn(cmd);
  ASSERT_TRUE(c) << c.error();
  // "spun" once the work is done; the child sleeps from then on.
  std::string said;
  while (said.find("spun") == std::string::npos) {
    char buf[64];
    auto n = c->out().read(buf, sizeof buf);
    ASSERT_TRUE(n && *n > 0) << said;
    said.append(buf, *n);
  }
  const auto before = c->cpu_time();
  ASSERT_TRUE(before);
  EXPECT_GE(*before, 150ms);
  // Our own work while the child sleeps: half a second of processor time.
  const auto mine = own_processor_time();
  volatile unsigned long long sink = 0;
  while (own_processor_time() < mine + 500ms)
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<unsigned long long>(i);
  const auto after = c->cpu_time();
  ASSERT_TRUE(after);
  EXPECT_LT(*after - *before, 60ms) << std::chrono::duration_cast<std::chrono::milliseconds>(*before).count() << " ms, then "
                                    << std::chrono::duration_cast<std::chrono::milliseconds>(*after).count() << " ms";
  c->kill();
  c->wait();
}

#ifndef _WIN32
namespace {

// The value of one "Name:\tvalue" line of /proc/<pid>/status.
std::string status_field(const std::string& status, const std::string& name) {
  auto at = status.find("\n" + name + ":");
  if (at == std::string::npos) return {};
  at = status.find_first_not_of(" \t", at + name.size() + 2);
  return status.substr(at, status.find('\n', at) - at);
}

}  // namespace

// What the child is given between its start and exec: default signal handling
// and an empty mask whatever the starter had, a process group of its own, the
// working folder, and the null device as standard input.
TEST(Process, TheChildStartsWithDefaultSignalsItsOwnGroupAndItsFolder) {
  test::TempDir dir;
  struct sigaction ignore {}, old_pipe {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t usr2, old_mask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr2, &old_mask), 0);

  platform::Command status;
  status.program = "/bin/cat";
  status.arg("/proc/self/status");
  status.out = platform::Stdio::Pipe;
  status.end_with_starter = true;
  auto st = run_ok(status);
  platform::Command where;
  where.program = "/bin/pwd";
  where.arg("-P");
  where.cwd = dir.path();
  where.out = platform::Stdio::Pipe;
  auto pwd = run_ok(where);
  platform::Command input;
  input.program = "/bin/cat";
  input.out = platform::Stdio::Pipe;
  auto in = run_ok(input);

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);

  EXPECT_TRUE(st.status.success());
  EXPECT_EQ(status_field(st.out, "SigIgn"), "0000000000000000") << st.out;
  EXPECT_EQ(status_field(st.out, "SigBlk"), "0000000000000000") << st.out;
  EXPECT_EQ(status_field(st.out, "NSpgid"), status_field(st.out, "Pid")) << st.out;
  EXPECT_EQ(pwd.out, std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_TRUE(in.status.success());
  EXPECT_EQ(in.out, "");
}
#endif

#ifndef _WIN32
namespace {

// Our children whose command line holds `word`, by id.
std::vector<pid_t> children_with(const std::string& word) {
  std::vector<pid_t> found;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = test::read_file(e.path() / "stat");
    std::string line = test::read_file(e.path() / "cmdline");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: state, then the parent's id.
    const pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (parent == ::getpid() && line.find(word) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace

// However the wait for a new child's exec fails, the spawn fails and ends that
// child before it reaps it: a child that has not reached exec, or has run its
// program since, would otherwise hold the spawn in its reaping.
TEST(Process, AFailedWaitForExecEndsTheChild) {
  const std::string word = "exec-wait-probe";
  for (auto [fault, what] : {std::pair{platform::ExecWaitFault::Poll, "poll"},
                             std::pair{platform::ExecWaitFault::Read, "read"}}) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<platform::Child>> spawned;
    platform::set_exec_wait_fault(fault);
    std::thread starter([&] {
      auto c = platform::Child::spawn(child_command({"sleep", "600000", word}));
      std::lock_guard lk(m);
      spawned.emplace(std::move(c));
      cv.notify_all();
    });
    bool returned;
    {
      std::unique_lock lk(m);
      returned = cv.wait_for(lk, 60s, [&] { return spawned.has_value(); });
    }
    EXPECT_TRUE(returned) << what << ": the spawn waits for the child to end by itself";
    if (!returned)
      for (pid_t p : children_with(word)) ::kill(p, SIGKILL);
    starter.join();
    platform::set_exec_wait_fault(platform::ExecWaitFault::None);
    ASSERT_TRUE(spawned) << what;
    EXPECT_FALSE(spawned->ok()) << what;
    EXPECT_TRUE(children_with(word).empty()) << what;
  }
}
#endif
