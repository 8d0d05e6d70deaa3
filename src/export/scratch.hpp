#pragma once
// The job's file-system steps: temporary folders, part names, the split's
// parts, and saving finished results under free names.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "export/names.hpp"
#include "export/status.hpp"

namespace velko::exporting {

// Removing a temporary file or folder is tried again for about two seconds while
// it fails: a virus scanner or the indexer may hold a file for a moment.
inline constexpr std::chrono::milliseconds kRemovalWaits[] = {
    std::chrono::milliseconds(50),  std::chrono::milliseconds(100), std::chrono::milliseconds(200),
    std::chrono::milliseconds(400), std::chrono::milliseconds(550), std::chrono::milliseconds(700)};
// How the removal waits between tries; sleeping when unset. For tests.
using RemovalWait = std::function<void(std::chrono::milliseconds)>;
void set_removal_wait(RemovalWait wait);

// Removes the file, or the folder with everything in it. True once nothing is
// left under the name; otherwise what still could not be removed goes to the
// thread's LeftoverLog.
bool remove_patiently(const std::filesystem::path& p, bool tree);

// Collects, on the calling thread while it lives, the warnings the job reports:
// temporary files and folders that could not be removed, ffmpeg runs that
// stalled. One sentence each. Given the job's status sink, it publishes each
// at once with the job's Running status (the final status carries them all).
class LeftoverLog {
 public:
  LeftoverLog();
  explicit LeftoverLog(StatusSink sink);
  ~LeftoverLog();
  LeftoverLog(const LeftoverLog&) = delete;
  LeftoverLog& operator=(const LeftoverLog&) = delete;
  // One sentence per line; empty when everything went.
  std::string text() const;
  static void add(std::string sentence);
  // Hands over what this log holds, which then leaves it; for a caller that
  // must put a sentence of its own before them.
  std::vector<std::string> take() { return std::exchange(lines_, {}); }
  // The text of the calling thread's log; empty without one.
  static std::string so_far();

 private:
  std::vector<std::string> lines_;
  LeftoverLog* outer_;
  std::optional<StatusSink> sink_;
};

// A randomly named folder that is removed with everything in it when dropped.
class TempFolder {
 public:
  TempFolder() = default;
  explicit TempFolder(std::filesystem::path p) : path_(std::move(p)) {}
  TempFolder(TempFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempFolder& operator=(TempFolder&& o) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  void remove();

 private:
  std::filesystem::path path_;
};

// Refuses an empty file ("пустой файл"), then moves the file to the first free
// name. The scratch file is gone afterwards either way.
Result<std::filesystem::path> save_result_file(ScratchFile scratch);

// ".velko-join-XXXXXX" and ".velko-parts-XXXXXX" in the scratch file's folder.
Result<TempFolder> make_join_folder(const std::filesystem::path& folder);
Result<TempFolder> make_parts_folder(const std::filesystem::path& folder);

struct SplitTempDir {
  TempFolder folder;                // ".velko-split-XXXXXX"
  std::filesystem::path output_dir; // the canonical output folder it lies in
};
// Creates the output folder, makes it canonical and makes the split folder in it.
Result<SplitTempDir> create_split_temp_dir(const std::filesystem::path& folder);

// "part-" + number with at least six digits + "." + extension.
std::string part_file_name(std::uint64_t number, std::string_view extension);
// The names for first ... last inclusive.
std::vector<std::string> part_file_names(std::uint64_t first, std::uint64_t last, std::string_view extension = "mkv");

struct SplitPart {
  std::uint64_t number = 0;
  std::filesystem::path path;
  bool operator==(const SplitPart&) const = default;
};

// The parts ffmpeg wrote (part-N.<extension>, extension without a full stop),
// checked to be non-empty files numbered 1, 2, 3 ... Other names are skipped.
Result<std::vector<SplitPart>> collect_split_parts(const std::filesystem::path& folder, std::string_view extension);

// Names every part from the template first, then moves them in order to free
// names in the output folder. Returns the first part's final path. The split
// folder goes when this ends; parts saved before a failure stay.
Result<std::filesystem::path> save_split_parts(TempFolder split_folder, const std::filesystem::path& output_dir,
                                               const std::filesystem::path& source, std::string_view extension,
                                               std::string_view name_template, std::vector<SplitPart> parts);

}  // namespace velko::exporting
