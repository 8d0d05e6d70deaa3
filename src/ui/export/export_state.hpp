#pragma once
// What the export window, the jobs panel and the application share: the mode,
// the Join list and the one action returned per frame.
#include <cstdint>
#include <filesystem>
#include <variant>
#include <vector>

#include "common/chunked_vector.hpp"
#include "export/records.hpp"
#include "platform/path_compare.hpp"

namespace velko::ui {

enum class ExportMode : std::uint8_t { Segments = 0, Join = 1, Split = 2 };

// Paths in blocks: a Join handed over may hold a million, and a list kept in
// one block would copy them all in one frame as it grew.
using PathList = ChunkedVector<std::filesystem::path>;

struct JoinList {
  PathList paths;  // join order
  exporting::ExportSettings settings;
  bool initialised = false;  // once set, the list is no longer rebuilt from the library
  // Bumped by each edit of `paths` other than appending, for those who follow the list.
  std::uint64_t edits = 0;
};

// Appends the path unless an equal one (compared by components) is listed already.
void push_unique_path(PathList& paths, const std::filesystem::path& path);

namespace export_action {
struct RunExport {};
struct CloseExportWindow {};
struct PickOutputFolder {};
struct AddJoinVideos {};
struct CancelJob { std::uint64_t job_id; };
struct OpenFolder { std::filesystem::path folder; };
struct UploadToYouTube { std::filesystem::path file; };
struct RetryJob { std::uint64_t job_id; };
}  // namespace export_action

// Codes 0 to 7 in this order; an empty slot is std::nullopt where it is held.
using ExportAction =
    std::variant<export_action::RunExport, export_action::CloseExportWindow, export_action::PickOutputFolder,
                 export_action::AddJoinVideos, export_action::CancelJob, export_action::OpenFolder,
                 export_action::UploadToYouTube, export_action::RetryJob>;

}  // namespace velko::ui
