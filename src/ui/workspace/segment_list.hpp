#pragma once
// The segment list panel: a header and a toolbar above a horizontally scrolling
// strip of segment chips.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ui/style.hpp"
#include "ui/widgets.hpp"
#include "ui/workspace/segments.hpp"

namespace velko::ui {

inline constexpr const char* kSegmentStripId = "velko-segment-list";

// Draws the panel for one frame, then applies the chosen edit to the list. A
// segment added starts at `add_start` (media::new_segment_start_ms).
void show_segment_list(const Palette& p, SegmentList& list, std::uint64_t add_start,
                       std::optional<std::uint64_t> duration);

void show_segment_list_header(const Rgba& title_colour, const Rgba& detail_colour, std::size_t count,
                              std::size_t selected);
// The header's width for the one-row layout (toolkit pixels).
float segment_list_header_width(std::size_t count, std::size_t selected);
void show_segment_toolbar(const Palette& p, std::size_t count, std::size_t selected, std::uint64_t add_position,
                          SegmentAction& action);
float segment_toolbar_width();
void segment_move_button(const Palette& p, std::int64_t offset, bool enabled, std::string_view enabled_text,
                         std::string_view disabled_text, SegmentAction& action);
void show_segment_rows(const SegmentList& list, const Palette& p, std::size_t count,
                       std::optional<std::uint64_t> duration, std::size_t selected, SegmentAction& action);

// Chips drawn in the last frame (those in or near the strip's view); for tests and benchmarks.
std::size_t segment_chips_drawn();

}  // namespace velko::ui
