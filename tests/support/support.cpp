#include "support/support.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>

#include <cerrno>
#endif

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "media/tools.hpp"
#include "platform/os.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace velko::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  // create_directory returns false when the name exists, so a clash simply draws another random
  // name, up to 100 times.
  for (int i = 0; i < 100; ++i) {
    fs::path p = fs::temp_directory_path() / ("velko-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      // The canonical form resolves any links or relative parts in the temporary directory's path.
      path_ = fs::canonical(p);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
#ifdef _WIN32
  // Names that only the extended-length form can reach (a trailing dot) go too.
  if (auto extended = platform::canonicalize(path_)) {
    fs::remove_all(*extended, ec);
    // On failure, the permission pass and the plain removal below still run.
    if (!ec) return;
  }
#endif
  // Read-only entries left by a test must not keep the folder alive.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path TempDir::operator/(std::string_view utf8_name) const { return path_ / platform::path_from_utf8(utf8_name); }

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Both an open failure and a short write leave the stream failed and throw.
  if (!f) throw std::runtime_error("cannot write " + platform::path_to_utf8(p));
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened yields an empty string, not an error.
  s << f.rdbuf();
  return s.str();
}

fs::path test_bin_dir() { return platform::current_exe().value().parent_path(); }

fs::path child_exe() {
  return test_bin_dir() / platform::path_from_utf8("velko_test_child" + std::string(media::kExeSuffix));
}

fs::path stand_in_tool(const fs::path& dir, std::string_view marker, std::string_view contents) {
  const fs::path tool = dir / child_exe().filename();
  std::error_code ec;
  // A hard link fails across volumes or when the name is taken, and the copy then overwrites.
  fs::create_hard_link(child_exe(), tool, ec);
  if (ec) fs::copy_file(child_exe(), tool, fs::copy_options::overwrite_existing);
  write_file(dir / platform::path_from_utf8(std::string(marker)), contents);
  return tool;
}

platform::Command child_command(std::initializer_list<std::string_view> args) {
  platform::Command c;
  c.program = child_exe();
  for (auto a : args) c.arg(a);
  return c;
}

std::optional<fs::path> ffmpeg_dir() {
  auto v = platform::env_var("VELKO_TEST_FFMPEG_DIR");
  if (!v || v->empty()) return std::nullopt;
  fs::path dir(*v);
  // A folder that is set but has no ffmpeg in it counts as unconfigured, so VELKO_REQUIRE_FFMPEG
  // skips.
  if (!platform::is_regular_file(dir / platform::path_from_utf8("ffmpeg" + std::string(media::kExeSuffix))))
    return std::nullopt;
  return dir;
}

fs::path ffmpeg_exe() {
  // value() throws without a configured folder, so this is meant for use after the skip macro.
  return ffmpeg_dir().value() / platform::path_from_utf8("ffmpeg" + std::string(media::kExeSuffix));
}
fs::path ffprobe_exe() {
  return ffmpeg_dir().value() / platform::path_from_utf8("ffprobe" + std::string(media::kExeSuffix));
}

bool process_gone(std::uint64_t pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // Any failure to open, not only a missing process, counts as gone.
  if (!h) return true;
  bool exited = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return exited;
#else
  // Signal 0 only checks; EPERM means the process exists, so only ESRCH counts as gone.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

bool process_ended(std::uint64_t pid) {
#ifdef _WIN32
  return process_gone(pid);
#else
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The state follows the name in parentheses, which may itself hold any byte.
  auto close = line.rfind(')');
  // line[close + 2] is the state letter after ") "; 'Z' is a zombie.
  return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
#endif
}

namespace {
// Whether the process a mark names is there: ended (a zombie included) or not.
enum class MarkState { Missing, Ended, Running };
MarkState mark_state(const ProcessMark& m) {
#ifdef _WIN32
  // One handle for both questions, so that they are about one process.
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(m.pid));
  // A process that cannot be opened is reported as missing, as is one whose creation time differs
  // from the mark's.
  if (!h) return MarkState::Missing;
  FILETIME created, exited, kernel, user;
  MarkState state = MarkState::Missing;
  if (GetProcessTimes(h, &created, &exited, &kernel, &user) &&
      ((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime) == m.start)
    state = WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? MarkState::Ended : MarkState::Running;
  CloseHandle(h);
  return state;
#else
  // Linux hands out ids in turn, so a reused one is far off; the start time
  // still tells a newer process apart.
  const auto start = process_start(m.pid);
  if (!start || *start != m.start) return MarkState::Missing;
  return process_ended(m.pid) ? MarkState::Ended : MarkState::Running;
#endif
}
}  // namespace

bool process_gone(const ProcessMark& m) {
  // A mark without a start time falls back to the id-only checks.
  if (m.start == 0) return process_gone(m.pid);
#ifdef _WIN32
  return mark_state(m) != MarkState::Running;
#else
  // On Linux a zombie with the matching start is still there, as with process_gone(pid).
  return mark_state(m) == MarkState::Missing;
#endif
}

bool process_ended(const ProcessMark& m) {
  if (m.start == 0) return process_ended(m.pid);
  return mark_state(m) != MarkState::Running;
}

std::variant<platform::Output, platform::RunFailure> run_tool(const platform::Command& cmd,
                                                              std::chrono::seconds limit) {
  // One counter serves both retry kinds: a time-out at attempt 1 is run again, but a time-out at
  // attempt 2 returns; a silent exit is retried until attempt 3.
  for (int attempt = 1;; ++attempt) {
    // The deadline is taken afresh for each attempt, so each run gets the whole limit.
    auto r = platform::run_collect(cmd, std::chrono::steady_clock::now() + limit);
    const std::string name = platform::from_os(cmd.program.filename().native());
    if (const auto* f = std::get_if<platform::RunFailure>(&r)) {
      // ffmpeg's threads now and then deadlock under Wine; a second run does not.
      if (f->kind != platform::RunError::TimedOut || attempt == 2) return r;
      std::fprintf(stderr, "%s did not end in %lld s; trying again\n", name.c_str(),
                   static_cast<long long>(limit.count()));
      continue;
    }
    const auto& out = std::get<platform::Output>(r);
    // Only a failed exit with empty stdout and stderr is retried; any output returns the run as it
    // is.
    if (attempt == 3 || out.status.success() || !out.out.empty() || !out.err.empty()) return r;
    std::fprintf(stderr, "%s ended at once with exit %d and no output; trying again\n", name.c_str(),
                 out.status.code);
  }
}

bool run_ffmpeg(const std::vector<std::string>& args, std::string* err) {
  platform::Command cmd;
  cmd.program = ffmpeg_exe();
  cmd.arg("-hide_banner").arg("-nostdin").arg("-loglevel").arg("error").arg("-y");
  for (const auto& a : args) cmd.arg(a);
  cmd.env.emplace_back("SVT_LOG", "1");
  auto r = run_tool(cmd, std::chrono::seconds(120));
  auto* out = std::get_if<platform::Output>(&r);
  // `err` receives ffmpeg's stderr when it ran, or the launch failure's detail otherwise.
  if (err) *err = out ? out->err : std::get<platform::RunFailure>(r).detail;
  return out && out->status.success();
}

}  // namespace velko::test
