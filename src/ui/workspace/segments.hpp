#pragma once
// The segments of one library item, in export order, with the selected one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velko::ui {

struct Segment {
  std::uint64_t start_ms = 0;
  std::optional<std::uint64_t> end_ms;  // absent: to the end of the video
  // Typed and not yet applied, and the error line of each time field.
  std::optional<std::string> start_text;
  std::optional<std::string> start_error;
  std::optional<std::string> end_text;
  std::optional<std::string> end_error;
  bool operator==(const Segment&) const = default;
};

// Never empty; `selected` always names a segment.
struct SegmentList {
  std::vector<Segment> segments{Segment{}};
  std::size_t selected = 0;
  bool operator==(const SegmentList&) const = default;
};

}  // namespace velko::ui
