// Real processes: a first instance and second starts of the start-up code,
// handing their requests over through the pipe (the socket on Linux).
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "launch/wire.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/support.hpp"

namespace velko::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path launch_child() {
#ifdef _WIN32
  return test::test_bin_dir() / "velko_launch_child.exe";
#else
  return test::test_bin_dir() / "velko_launch_child";
#endif
}

std::string hex(const std::string& s) {
  std::string out;
  char buf[3];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// What the first instance prints for a request.
std::string request_line(LaunchKind kind, const std::vector<fs::path>& paths) {
  std::string line = "request " + std::to_string(static_cast<int>(kind));
  for (const auto& p : paths) line += " " + hex(platform::path_to_utf8(p));
  return line;
}

// The first instance, its output read line by line on a thread.
class FirstInstance {
 public:
  FirstInstance(const fs::path& appdata) {
    platform::Command cmd;
    cmd.program = launch_child();
    cmd.out = platform::Stdio::Pipe;
    cmd.env = {{"APPDATA", platform::path_to_utf8(appdata)}};
    auto spawned = platform::Child::spawn(cmd);
    if (!spawned) {
      ADD_FAILURE() << spawned.error();
      return;
    }
    child_ = std::move(spawned).value();
    reader_ = std::thread([this] {
      std::string buf;
      char chunk[4096];
      for (;;) {
        auto n = child_.out().read(chunk, sizeof chunk);
        if (!n || *n == 0) break;
        buf.append(chunk, *n);
        for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) {
          std::string line = buf.substr(0, nl);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          std::lock_guard lock(m_);
          lines_.push_back(line);
          cv_.notify_all();
        }
      }
      std::lock_guard lock(m_);
      closed_ = true;
      cv_.notify_all();
    });
  }
  ~FirstInstance() {
    child_.kill();
    if (reader_.joinable()) reader_.join();
  }
  // Waits (hang guard only) for a line that starts with the prefix.
  std::optional<std::string> wait_line(std::string_view prefix) {
    std::unique_lock lock(m_);
    std::optional<std::string> found;
    cv_.wait_for(lock, 90s, [&] {
      for (const auto& l : lines_)
        if (l.rfind(prefix, 0) == 0) found = l;
      return found.has_value() || closed_;
    });
    return found;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(m_);
    return lines_;
  }
  platform::Child& child() { return child_; }

 private:
  platform::Child child_;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool closed_ = false;
};

platform::Output run_start(const fs::path& appdata, std::vector<platform::OsString> args, const fs::path& cwd = {}) {
  platform::Command cmd;
    cmd.program = launch_child();
  cmd.args = std::move(args);
  cmd.out = platform::Stdio::Pipe;
  cmd.err = platform::Stdio::Pipe;
  cmd.env = {{"APPDATA", platform::path_to_utf8(appdata)}};
  cmd.cwd = cwd;
  auto r = platform::run_collect(cmd, Clock::now() + 120s);
  if (auto* o = std::get_if<platform::Output>(&r)) return *o;
  ADD_FAILURE() << "the start did not finish: " << std::get<platform::RunFailure>(r).detail;
  return {};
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
  EXPECT_EQ(first.child().wait().code, 0);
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
