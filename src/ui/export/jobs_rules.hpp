#pragma once
// What the jobs panel shows of each job, without drawing: texts, state words
// and colours, the percentage, the remaining time and the buttons of each state.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "export/queue.hpp"
#include "export/status.hpp"
#include "ui/export/export_state.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

// "Быстро", "H.264" or "AV1" for the codec label codes 0, 1 and 2.
std::string_view job_codec_label(std::uint8_t code);
// The progress as drawn: not finite → 0, then clamped to [0, 1].
float sanitized_progress(float progress);
// The sanitised progress × 100 in single precision, rounded down.
std::uint32_t job_percentage(float progress);
// "{} с", "{}:{:02}" or "{} ч {:02} мин"; 0 s shows as 1 s.
std::string format_remaining_time(std::uint64_t seconds);

// The status text: codec label, state and its detail.
std::string job_status_text(std::uint8_t codec_label, const exporting::JobStatus& status);

struct JobStateWord {
  std::string word;
  int colour = 8;  // palette index
  bool operator==(const JobStateWord&) const = default;
};
JobStateWord job_state_word(const exporting::JobStatus& status);

// "Задания · {}", with " · выполняется" or " · выполняется {}" while jobs run.
std::string jobs_title(std::span<const exporting::ExportJob> jobs);

// The title cell's width: what is left of the row, at least 32 points.
float job_title_width(float available_width, const exporting::JobStatus& status);

// A card's height in points: the 36-point row, and below a failed job's row its
// message, `message_height` points high, with 4 points above and 8 below.
float job_card_height(const exporting::JobStatus& status, float message_height);

// The cards' tops in the list from their heights in drawing order (newest
// first), 4 points apart; the last entry is the list's content height. Points.
std::vector<float> job_card_offsets(std::span<const float> heights);

// How the list is scrolled so that a card stays `view_offset` below the list's
// top: where the content is too short above or below for that, the list gets
// empty room there. `card_offset` is the card's top in the content.
struct PinnedList {
  float scroll = 0;
  float room_above = 0;
  float content = 0;  // with the room added
  bool operator==(const PinnedList&) const = default;
};
PinnedList pinned_list(float card_offset, float content, float list_height, float view_offset);

// The folder "Открыть папку" opens: the result's parent, or the result itself
// when it has no parent.
std::filesystem::path result_folder(const std::filesystem::path& result);

struct JobButton {
  std::string_view icon;  // built-in icon name
  std::string_view tooltip;
  bool enabled = true;
  Look look = Look::Plain;
  std::optional<ExportAction> action;  // what a click writes
};
std::vector<JobButton> job_buttons(const exporting::ExportJob& job);

}  // namespace velko::ui
