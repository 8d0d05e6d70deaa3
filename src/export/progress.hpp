#pragma once
// ffmpeg's progress output: its "-progress pipe:1" lines read one by one, the
// fraction and remaining time they give, and how one run's fraction becomes
// the job's.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/records.hpp"
#include "export/status.hpp"
#include "platform/process.hpp"

namespace velko::exporting {

inline constexpr std::size_t kProgressReadBuffer = 8192;

// What a run has read of ffmpeg's progress output; fresh for every run.
struct ProgressState {
  std::optional<std::uint64_t> out_time_us;  // of the current block
  std::optional<double> speed;               // of the current block; positive and finite
  std::uint64_t max_frame = 0;               // over the whole run
  float progress = 0.0f;                     // never decreases, at most 0.99
};

struct ProgressUpdate {
  float progress = 0.0f;
  std::optional<RemainingTime> remaining;
  bool operator==(const ProgressUpdate&) const = default;
};

// Feeds one progress line (without its line end). A "progress=" line completes
// a block and gives an update; every other line only updates the state.
std::optional<ProgressUpdate> parse_progress_line(ProgressState& state, std::string_view line,
                                                  std::uint64_t total_ms);

// How one run's fraction becomes the job's: several runs of a join share one bar.
struct ProgressMapping {
  enum class Kind : std::uint8_t { Direct, SegmentPart, SegmentConcat, VideoRemux, VideoConcat };
  Kind kind = Kind::Direct;
  double done = 0.0;        // ms finished before this run (SegmentPart, VideoRemux)
  std::uint64_t part = 0;   // ms this run covers
  double total = 0.0;       // ms of the whole job

  static ProgressMapping direct() { return {}; }
  static ProgressMapping segment_part(double done, std::uint64_t part, double total) {
    return {Kind::SegmentPart, done, part, total};
  }
  static ProgressMapping segment_concat() { return {Kind::SegmentConcat, 0.0, 0, 0.0}; }
  static ProgressMapping video_remux(double done, std::uint64_t part, double total) {
    return {Kind::VideoRemux, done, part, total};
  }
  static ProgressMapping video_concat() { return {Kind::VideoConcat, 0.0, 0, 0.0}; }

  // The Running status published for an update.
  JobStatus::Running apply(const ProgressUpdate& update) const;
};

// The sum of end - start over the first item (when present) and the others.
double total_duration_ms(const ExportItem* first, const std::vector<ExportItem>& others);
// A sum of milliseconds as whole milliseconds: saturating, 0 for negative or NaN.
std::uint64_t saturating_ms(double ms);

// Standard output, line by line through a fixed buffer; a carriage return
// before the line feed is dropped.
class LineReader {
 public:
  explicit LineReader(platform::PipeReader& pipe) : pipe_(pipe) {}

  // True with a line; false at the end. A read error is left in error().
  bool next(std::string& line);

  const std::optional<std::string>& error() const { return error_; }

 private:
  bool finish(std::string& line);
  bool check(const std::string& line);

  platform::PipeReader& pipe_;
  char buf_[kProgressReadBuffer];
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  std::optional<std::string> error_;
};

}  // namespace velko::exporting
