// Real processes: a first instance and second starts of the start-up code,
// handing their requests over through the pipe (the socket on Linux).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "common/text.hpp"
#include "launch/wire.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/first_instance.hpp"
#include "support/support.hpp"

namespace velko::launch {
namespace {

namespace fs = std::filesystem;
using test::FirstInstance;
using test::run_start;

// What the first instance prints for a request.
std::string request_line(LaunchKind kind, const std::vector<fs::path>& paths) {
  std::string line = "request " + std::to_string(static_cast<int>(kind));
  for (const auto& p : paths) line += " " + text::hex_lower(platform::path_to_utf8(p));
  return line;
}

platform::OsString os(const fs::path& p) { return p.native(); }

std::vector<std::uint8_t> list_bytes(const std::vector<fs::path>& paths) {
  std::u16string u = u"VELKO-JOIN-1";
  u.push_back(0);
  for (const auto& p : paths) {
    u += os_to_units(p.native());
    u.push_back(0);
  }
  std::vector<std::uint8_t> b;
  for (char16_t c : u) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return b;
}

void quit(const fs::path& appdata, FirstInstance& first, const fs::path& folder) {
  const auto out = run_start(appdata, {platform::to_os("--open"), os(folder / "velko-test-quit")});
  EXPECT_EQ(out.status.code, 0) << out.err;
  EXPECT_TRUE(first.wait_line("end"));
  const auto end = first.wait_end();
  ASSERT_TRUE(end) << "the first instance did not end";
  EXPECT_EQ(end->code, 0);
}

TEST(LaunchProcesses, TwentyConcurrentSecondStartsEachReachTheFirstOnce) {
  test::TempDir appdata, videos;
  FirstInstance first(appdata.path());
  ASSERT_TRUE(first.wait_line("first ")) << "the first instance did not start";

  std::map<std::string, int> expected;
  std::vector<std::future<platform::Output>> starts;
  std::vector<fs::path> lists;
  for (int i = 0; i < 20; ++i) {
    const fs::path a = videos / ("клип-" + std::to_string(i) + ".mp4");
    const fs::path b = videos / ("b-" + std::to_string(i) + ".mkv");
    std::vector<platform::OsString> args;
    if (i % 3 == 0) {
      args = {platform::to_os("--open"), os(a)};
      ++expected[request_line(LaunchKind::Open, {a})];
    } else if (i % 3 == 1) {
      args = {platform::to_os("--quick-trim"), os(a)};
      ++expected[request_line(LaunchKind::QuickTrim, {a})];
    } else {
      const fs::path list = fs::temp_directory_path() / ("velko-shell-" + *platform::random_alphanumeric(10) + ".args");
      const auto bytes = list_bytes({a, b});
      test::write_file(list, std::string(bytes.begin(), bytes.end()));
      lists.push_back(list);
      args = {platform::to_os("--join-list"), os(list)};
      ++expected[request_line(LaunchKind::Join, {a, b})];
    }
    starts.push_back(std::async(std::launch::async, [&, args] { return run_start(appdata.path(), args); }));
  }
  for (auto& s : starts) {
    const auto out = s.get();
    EXPECT_EQ(out.status.code, 0) << out.err;
  }
  for (const auto& l : lists) EXPECT_FALSE(fs::exists(l)) << "a read list file is deleted";
  quit(appdata.path(), first, videos.path());

  std::map<std::string, int> got;
  for (const auto& l : first.lines())
    if (l.rfind("request ", 0) == 0) ++got[l];
  got.erase(request_line(LaunchKind::Open, {videos / "velko-test-quit"}));
  EXPECT_EQ(got, expected);
}

// Spins on every core until it is dropped.
class BusyCores {
 public:
  BusyCores() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1;
        sink_.fetch_add(x, std::memory_order_relaxed);
      });
  }
  ~BusyCores() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

// The largest request a second start can make: a Join list file at its
// 8 MiB bound with as many paths as fit (over a million), handed over ten
// times while every core is kept busy. Each start ends with 0 and each
// request reaches the first instance whole. A suite of its own, which the
// test command runs without the sanitizers: it is about time, beside busy loops.
TEST(LaunchProcessesBusy, TheLargestJoinIsHandedOverOnABusyMachine) {
  test::TempDir appdata, videos;
  FirstInstance first(appdata.path());
  ASSERT_TRUE(first.wait_line("first ")) << "the first instance did not start";
  // "X:\" with its NUL is 8 bytes; the last path takes what is left of 8 MiB.
  std::u16string u = u"VELKO-JOIN-1";
  u.push_back(0);
  const std::size_t units = 8 * 1024 * 1024 / 2;
  std::size_t count = 0;
  while (u.size() + 4 <= units) {
    u += count % 2 ? u"D:\\" : u"C:\\";
    u.push_back(0);
    ++count;
  }
  const std::size_t left = units - u.size();
  if (left > 0) {
    u.pop_back();
    u.append(left, u'z');
    u.push_back(0);
  }
  ASSERT_EQ(u.size(), units);
  std::string bytes;
  for (char16_t c : u) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  const std::string want = "request 2 many " + std::to_string(count) + " ";
#ifdef _WIN32
  const fs::path kRoot;
#else
  // The paths are relative here: made absolute in the root, each grows by
  // one "/" and the frame stays within its 16 MiB.
  const fs::path kRoot = "/";
#endif
  int carried_out = 0;
  {
    BusyCores busy;
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE("hand-over " + std::to_string(i));
      const fs::path list =
          fs::temp_directory_path() / ("velko-shell-" + *platform::random_alphanumeric(10) + ".args");
      test::write_file(list, bytes);
      const auto out = run_start(appdata.path(), {platform::to_os("--join-list"), os(list)}, kRoot);
      EXPECT_EQ(out.status.code, 0) << out.err;
      EXPECT_FALSE(fs::exists(list));
      if (out.status.code == 0) ++carried_out;
    }
  }
  quit(appdata.path(), first, videos.path());
  int seen = 0;
  for (const auto& l : first.lines())
    if (l.rfind(want, 0) == 0) ++seen;
  EXPECT_EQ(carried_out, 10);
  EXPECT_EQ(seen, carried_out) << "each handed-over request reached the first instance whole";
}

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string l = out.substr(at, nl - at);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(std::move(l));
  }
  return lines;
}

// Four starts race the first instance's close: the first of them to be taken
// closes it, the others arrive at any moment around the close decision. Each
// is carried out exactly once, by a running instance or by itself as the next
// first instance; none ends with 0 and is lost, none with 1. 50 rounds: 200
// hand-overs at the moment of closing.
TEST(LaunchProcesses, AHandOverAtTheMomentOfClosingIsCarriedOutOrBecomesTheFirst) {
  constexpr int kRounds = 50, kStarts = 4;
  test::TempDir videos;
  std::mt19937 rng(32);
  const platform::Environment pause = {{"VELKO_TEST_CLOSE_PAUSE_MS", "6"}};
  int by_a_running_one = 0, by_itself = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::TempDir appdata;
    FirstInstance first(appdata.path(), pause);
    ASSERT_TRUE(first.wait_line("first ")) << "the first instance did not start";
    fs::path quits[kStarts];
    std::future<platform::Output> starts[kStarts];
    for (int k = 0; k < kStarts; ++k) {
      quits[k] = videos / (std::to_string(round) + "-" + std::to_string(k)) / "velko-test-quit";
      const auto delay = std::chrono::microseconds(rng() % 20000);
      starts[k] = std::async(std::launch::async, [&, k, delay] {
        std::this_thread::sleep_for(delay);
        return run_start(appdata.path(), {platform::to_os("--open"), os(quits[k])}, {}, pause);
      });
    }
    platform::Output outs[kStarts];
    for (int k = 0; k < kStarts; ++k) outs[k] = starts[k].get();
    EXPECT_TRUE(first.wait_line("end"));
    const auto end = first.wait_end();
    ASSERT_TRUE(end) << "the first instance did not end";
    EXPECT_EQ(end->code, 0);
    std::vector<std::vector<std::string>> printed = {first.lines()};
    for (const auto& o : outs) printed.push_back(lines_of(o.out));
    for (int k = 0; k < kStarts; ++k) {
      EXPECT_EQ(outs[k].status.code, 0) << outs[k].err;
      const std::string line = request_line(LaunchKind::Open, {quits[k]});
      int times = 0;
      for (const auto& lines : printed) times += static_cast<int>(std::count(lines.begin(), lines.end(), line));
      EXPECT_EQ(times, 1) << "start " << k << " carried out " << times << " times";
      ++(outs[k].out.rfind("first ", 0) == 0 ? by_itself : by_a_running_one);
    }
  }
  std::printf("carried out by a running instance: %d, by the start itself: %d\n", by_a_running_one, by_itself);
  EXPECT_GT(by_a_running_one, 0);
}

TEST(LaunchProcesses, ARelativePathIsResolvedInTheSecondStartsFolder) {
  test::TempDir appdata, elsewhere;
  FirstInstance first(appdata.path());
  ASSERT_TRUE(first.wait_line("first "));
  const auto out = run_start(appdata.path(), {platform::to_os("--open"), platform::to_os("clip.mp4")}, elsewhere.path());
  EXPECT_EQ(out.status.code, 0) << out.err;
  const std::string want = request_line(LaunchKind::Open, {elsewhere / "clip.mp4"});
  EXPECT_TRUE(first.wait_line(want)) << want;
  // A plain second start hands over an Open request without paths.
  EXPECT_EQ(run_start(appdata.path(), {}).status.code, 0);
  EXPECT_TRUE(first.wait_line("request 0"));
  quit(appdata.path(), first, elsewhere.path());
  const auto lines = first.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "request 0"), lines.end());
}

// However long the state folder's path, the first instance starts and takes
// hand-overs: nothing of it has to fit a socket address.
TEST(LaunchProcesses, ALongStateFolderStartsAndHandsOver) {
  test::TempDir base, elsewhere;
  fs::path appdata = base.path();
  for (int i = 0; i < 3; ++i) appdata /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(appdata);
  FirstInstance first(appdata);
  ASSERT_TRUE(first.wait_line("first ")) << "the first instance did not start";
  const auto out = run_start(appdata, {platform::to_os("--open"), os(elsewhere / "long.mp4")});
  EXPECT_EQ(out.status.code, 0) << out.err;
  const std::string want = request_line(LaunchKind::Open, {elsewhere / "long.mp4"});
  EXPECT_TRUE(first.wait_line(want)) << want;
  quit(appdata, first, elsewhere.path());
}

TEST(LaunchProcesses, CommandLineErrorsExitWith2AndTheUsage) {
  test::TempDir appdata;
  const auto out = run_start(appdata.path(), {platform::to_os("--open")});
  EXPECT_EQ(out.status.code, 2);
  EXPECT_NE(out.err.find("Не удалось разобрать аргументы Velko. После --open нужен путь.\n\nИспользование: velko.exe"),
            std::string::npos)
      << out.err;
  EXPECT_NE(out.out.find("box error"), std::string::npos);
}

#ifndef _WIN32
TEST(LaunchProcesses, ExplorerCommandsSayThisSystemHasNoExplorer) {
  test::TempDir appdata;
  for (const char* opt : {"--explorer-register", "--explorer-unregister", "--explorer-status"}) {
    const auto out = run_start(appdata.path(), {platform::to_os(opt)});
    EXPECT_EQ(out.status.code, 1) << opt;
    EXPECT_NE(out.err.find("нет Проводника Windows"), std::string::npos) << out.err;
  }
}
#endif

}  // namespace
}  // namespace velko::launch
