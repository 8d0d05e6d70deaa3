/*
 * Carries out an export job's file-system housekeeping: temporary folders, removal with retries,
 * and collecting and saving the parts of a split. remove_patiently retries through kRemovalWaits,
 * using the wait installed by set_removal_wait. When it gives up, it adds a sentence to the
 * innermost LeftoverLog on the calling thread. Logs nest through a thread-local pointer and pass
 * their lines outward when destroyed. TempFolder removes its folder through remove_patiently, so
 * its failures land in the same log. A split runs as create_split_temp_dir, then
 * collect_split_parts on that folder, then save_split_parts, which moves each part to a free name
 * and drops the folder.
 */
#include "export/scratch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/files.hpp"
#include "platform/os.hpp"
#include "platform/paths.hpp"

namespace velko::exporting {

namespace fs = std::filesystem;

namespace {

std::mutex removal_wait_lock;
RemovalWait removal_wait;  // under removal_wait_lock
// The innermost live log of this thread; each log's outer_ links to the one it replaced, forming a
// stack.
thread_local LeftoverLog* current_log = nullptr;

void wait_before_retry(std::chrono::milliseconds d) {
  RemovalWait wait;
  {
    std::lock_guard lk(removal_wait_lock);
    // The wait is copied under the lock and then called outside it, so a long wait never blocks
    // set_removal_wait.
    wait = removal_wait;
  }
  if (wait)
    wait(d);
  else
    std::this_thread::sleep_for(d);
}

Result<TempFolder> make_temp_folder(const fs::path& folder, std::string_view prefix) {
  auto p = platform::create_unique_directory(folder, prefix);
  if (!p) return p.failure();
  return TempFolder(std::move(*p));
}

// The number of "part-<digits>.<extension>", when the name is one.
std::optional<std::uint64_t> part_number(std::string_view name, std::string_view extension) {
  constexpr std::string_view kPrefix = "part-";
  // The shortest acceptable name is "part-" plus one digit plus "." plus the extension, e.g.
  // "part-1.mkv" for "mkv".
  if (name.size() < kPrefix.size() + 1 + extension.size() + 1) return std::nullopt;
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view tail = name.substr(name.size() - extension.size() - 1);
  if (tail[0] != '.' || tail.substr(1) != extension) return std::nullopt;
  std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - tail.size());
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Rejects digit runs that would overflow u64 instead of wrapping. "part-000012.mkv" gives 12,
    // while "part-1a.mkv" and "part-.mkv" give nothing.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

void set_removal_wait(RemovalWait wait) {
  std::lock_guard lk(removal_wait_lock);
  removal_wait = std::move(wait);
}

bool remove_patiently(const fs::path& p, bool tree) {
  platform::OsErrorCode err = 0;
  for (std::size_t attempt = 0;; ++attempt) {
    err = tree ? platform::remove_tree(p) : platform::remove_file(p);
    // A name that is gone counts as removed, whatever the call said.
    if (err == 0 || !platform::exists_no_follow(p)) return true;
    // This makes one first try plus one try after each of the six waits, seven tries in all,
    // waiting 2 000 ms at most. The error text comes from the last try.
    if (attempt == std::size(kRemovalWaits)) break;
    wait_before_retry(kRemovalWaits[attempt]);
  }
  LeftoverLog::add(fmt::format("Не удалось удалить временн{} {}. {}", tree ? "ую папку" : "ый файл",
                               platform::path_to_utf8(p), platform::os_error_text(err)));
  return false;
}

// Constructing a log makes it the thread's current one. Logs must be destroyed in reverse order on
// the same thread for the stack to unwind correctly.
LeftoverLog::LeftoverLog() : outer_(current_log) { current_log = this; }

LeftoverLog::LeftoverLog(StatusSink sink) : outer_(current_log), sink_(std::move(sink)) { current_log = this; }

LeftoverLog::~LeftoverLog() {
  // The outer log becomes current again, and the lines move into it, so the outermost log ends up
  // with every sentence.
  current_log = outer_;
  // An inner log hands what it holds outwards.
  if (outer_)
    for (auto& l : lines_) outer_->lines_.push_back(std::move(l));
}

std::string LeftoverLog::text() const {
  std::string all;
  for (const auto& l : lines_) {
    if (!all.empty()) all += '\n';
    all += l;
  }
  return all;
}

void LeftoverLog::add(std::string sentence) {
  // A sentence reported with no log on this thread is dropped.
  if (!current_log) return;
  current_log->lines_.push_back(std::move(sentence));
  if (!current_log->sink_ || !current_log->sink_->status.valid()) return;
  // Only the job's own thread writes its status cell, so the value read here is the latest.
  JobStatus status = current_log->sink_->status.borrow();
  // Only a Running status is republished with the full text as its warning; any other state keeps
  // the line in the log only.
  if (auto* running = std::get_if<JobStatus::Running>(&status.value)) {
    running->warning = current_log->text();
    publish_status(*current_log->sink_, std::move(status));
  }
}

std::string LeftoverLog::so_far() { return current_log ? current_log->text() : std::string(); }

TempFolder& TempFolder::operator=(TempFolder&& o) noexcept {
  // Guards self-assignment, which would otherwise delete the folder it keeps.
  if (this != &o) {
    // The folder this object held is removed before the moved-in one is taken over.
    remove();
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

void TempFolder::remove() {
  if (!path_.empty()) remove_patiently(path_, true);
  // The path is cleared even when removal failed: the leftover is already logged, and a second
  // call or the destructor does nothing.
  path_.clear();
}

Result<fs::path> save_result_file(ScratchFile scratch) {
  auto meta = platform::file_metadata(scratch.path());
  if (!meta) return meta.failure();
  if (meta->size == 0) return fail("пустой файл");
  return find_free_result_name(std::move(scratch));
}

Result<TempFolder> make_join_folder(const fs::path& folder) { return make_temp_folder(folder, ".velko-join-"); }

Result<TempFolder> make_parts_folder(const fs::path& folder) { return make_temp_folder(folder, ".velko-parts-"); }

Result<SplitTempDir> create_split_temp_dir(const fs::path& folder) {
  std::error_code ec;
  // create_directories also succeeds when the folder already exists.
  fs::create_directories(folder, ec);
  if (ec) return fail(platform::error_code_text(ec));
  // The folder is made canonical only after it exists.
  auto canonical = platform::canonicalize(folder);
  if (!canonical) return canonical.failure();
  auto temp = make_temp_folder(*canonical, ".velko-split-");
  if (!temp) return temp.failure();
  return SplitTempDir{std::move(*temp), std::move(*canonical)};
}

std::string part_file_name(std::uint64_t number, std::string_view extension) {
  return fmt::format("part-{:06}.{}", number, extension);
}

std::vector<std::string> part_file_names(std::uint64_t first, std::uint64_t last, std::string_view extension) {
  std::vector<std::string> names;
  // The n >= first test and the break at UINT64_MAX stop the loop from wrapping past the largest
  // number. When first is greater than last, the result is empty; 1 to 3 gives part-000001 to
  // part-000003.
  for (std::uint64_t n = first; n <= last && n >= first; ++n) {
    names.push_back(part_file_name(n, extension));
    if (n == UINT64_MAX) break;
  }
  return names;
}

Result<std::vector<SplitPart>> collect_split_parts(const fs::path& folder, std::string_view extension) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(fmt::format("Не удалось прочитать папку частей. {}", platform::error_code_text(ec)));
  std::vector<SplitPart> parts;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An iteration error stops the loop and is reported after it, so it is not mistaken for the
    // end of the folder.
    if (ec) break;
    const platform::OsString raw = it->path().filename().native();
    std::string name = platform::from_os(raw);
    // Names that do not survive a round trip through the OS string form are skipped rather than
    // misread.
    if (platform::to_os(name) != raw) continue;  // not valid Unicode
    auto number = part_number(name, extension);
    if (!number) continue;
    auto meta = platform::file_metadata(it->path());
    if (!meta) return fail(fmt::format("Не удалось проверить часть {}. {}", *number, meta.error()));
    // A part that is not a regular file, or that is empty, fails the whole collection.
    if (meta->kind != platform::FileKind::Regular || meta->size == 0)
      return fail(fmt::format("FFmpeg создал пустую часть {}.", *number));
    parts.push_back({*number, it->path()});
  }
  if (ec) return fail(fmt::format("Не удалось прочитать часть. {}", platform::error_code_text(ec)));
  std::sort(parts.begin(), parts.end(), [](const SplitPart& a, const SplitPart& b) { return a.number < b.number; });
  if (parts.empty()) return fail("FFmpeg не создал ни одной части.");
  // After sorting, the numbers must be exactly 1..n. {1, 2, 4} fails with expected 3, found 4.
  // "part-1.mkv" and "part-000001.mkv" both parse as 1, so the second is found where 2 was
  // expected.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::uint64_t expected = i + 1;
    if (parts[i].number != expected)
      return fail(fmt::format("Части пронумерованы не подряд: ожидалась {}, найдена {}.", expected, parts[i].number));
  }
  return parts;
}

Result<fs::path> save_split_parts(TempFolder split_folder, const fs::path& output_dir, const fs::path& source,
                                  std::string_view extension, std::string_view name_template,
                                  std::vector<SplitPart> parts) {
  const std::size_t count = parts.size();
  std::vector<NameSpec> names;
  names.reserve(count);
  // All names are rendered first, so a template failure moves no part.
  for (std::size_t k = 1; k <= count; ++k) {
    auto name = render_name_template(name_template, source, k);
    if (!name) return fail(fmt::format("Не удалось подготовить имя части {} из {}. {}", k, count, name.error()));
    names.push_back(std::move(*name));
  }
  std::optional<fs::path> first;
  for (std::size_t k = 1; k <= count; ++k) {
    ScratchFile scratch = scratch_for_part(parts[k - 1].path, output_dir, source, extension, names[k - 1]);
    auto saved = find_free_result_name(std::move(scratch));
    if (!saved) return fail(fmt::format("Не удалось сохранить часть {} из {}. {}", k, count, saved.error()));
    // Only the first saved path is kept; later parts are reported only on failure.
    if (!first) first = std::move(*saved);
  }
  if (!first) return fail("FFmpeg не создал ни одной части.");
  (void)split_folder;  // removed with whatever is left when this returns
  return *first;
}

}  // namespace velko::exporting
