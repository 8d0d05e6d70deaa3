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
