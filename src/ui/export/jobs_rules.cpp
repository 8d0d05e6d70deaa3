/*
 * Turns an export job and its status into what the jobs panel shows, without drawing anything: the
 * status text, a short state word with a palette index, the panel title, the buttons for each
 * state, and the card geometry. Statuses are variants visited with `if constexpr`, one branch per
 * alternative; the final `else` covers whatever alternative is left after the five named ones. The
 * geometry works in points and builds up in steps: job_card_height gives each card's height,
 * job_card_offsets turns the heights into tops, and pinned_list uses one top to keep that card
 * fixed under the view.
 */
#include "ui/export/jobs_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/numeric.hpp"
#include "platform/os.hpp"
#include "platform/paths.hpp"

namespace velko::ui {

using exporting::JobStatus;

std::string_view job_codec_label(std::uint8_t code) {
  // Codes other than 1 and 2, including 0, show as "Быстро".
  switch (code) {
    case 1: return "H.264";
    case 2: return "AV1";
    default: return "Быстро";
  }
}

float sanitized_progress(float progress) {
  if (!std::isfinite(progress)) return 0.0f;
  return std::clamp(progress, 0.0f, 1.0f);
}

std::uint32_t job_percentage(float progress) {
  // Rounded down, so 0.999 shows as 99 and only exactly 1.0 shows as 100; the clamp keeps the
  // value between 0 and 100.
  const float percent = std::floor(sanitized_progress(progress) * 100.0f);
  return static_cast<std::uint32_t>(checked_ms(percent));
}

std::string format_remaining_time(std::uint64_t seconds) {
  // Only the shown number replaces 0 with 1; the branch is still chosen from `seconds`. For
  // example, 0 gives "1 с", 125 gives "2:05", and 3725 gives "1 ч 02 мин", with the seconds
  // dropped.
  const std::uint64_t s = seconds == 0 ? 1 : seconds;
  if (seconds < 60) return fmt::format("{} с", s);
  if (seconds < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{} ч {:02} мин", s / 3600, (s % 3600) / 60);
}

std::string job_status_text(std::uint8_t codec_label, const JobStatus& status) {
  const std::string_view label = job_codec_label(codec_label);
  return std::visit(
      [&](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, JobStatus::Queued>) {
          return fmt::format("{} · в очереди", label);
        } else if constexpr (std::is_same_v<V, JobStatus::Running>) {
          // The remaining time and the note are appended only when they are present.
          std::string text = fmt::format("{} · {}%", label, job_percentage(v.progress));
          if (v.remaining) text += " · осталось ~" + format_remaining_time(v.remaining->secs);
          if (!v.note.empty()) text += " · " + v.note;
          return text;
        } else if constexpr (std::is_same_v<V, JobStatus::Cancelling>) {
          return fmt::format("{} · отмена…", label);
        } else if constexpr (std::is_same_v<V, JobStatus::Done>) {
          // Done and Failed put the path or the message on a second line.
          return fmt::format("{} · готово\n{}", label, platform::path_to_utf8(v.path));
        } else if constexpr (std::is_same_v<V, JobStatus::Failed>) {
          return fmt::format("{} · ошибка\n{}", label, v.message);
        } else {
          return fmt::format("{} · отменено", label);
        }
      },
      status.value);
}

JobStateWord job_state_word(const JobStatus& status) {
  return std::visit(
      [&](const auto& v) -> JobStateWord {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, JobStatus::Queued>) {
          return {"в очереди", 8};
        } else if constexpr (std::is_same_v<V, JobStatus::Running>) {
          // A retry note takes precedence: the word shows "повтор" with the percentage under
          // palette index 8, and no remaining time.
          if (!v.note.empty()) return {fmt::format("повтор · {}%", job_percentage(v.progress)), 8};
          if (v.remaining)
            return {fmt::format("{}% · ~{}", job_percentage(v.progress), format_remaining_time(v.remaining->secs)), 6};
          return {fmt::format("{}%", job_percentage(v.progress)), 6};
        } else if constexpr (std::is_same_v<V, JobStatus::Cancelling>) {
          return {"отмена…", 8};
        } else if constexpr (std::is_same_v<V, JobStatus::Done>) {
          return {"готово", 6};
        } else if constexpr (std::is_same_v<V, JobStatus::Failed>) {
          return {"ошибка", 12};
        } else {
          return {"отменено", 8};
        }
      },
      status.value);
}

std::string jobs_title(std::span<const exporting::ExportJob> jobs) {
  // For example, 5 jobs with 2 running give "Задания · 5 · выполняется 2"; with none running,
  // nothing follows the count.
  const auto running = static_cast<std::size_t>(std::count_if(
      jobs.begin(), jobs.end(), [](const exporting::ExportJob& j) { return j.status.is<JobStatus::Running>(); }));
  std::string title = fmt::format("Задания · {}", jobs.size());
  if (running == 1) title += " · выполняется";
  if (running >= 2) title += fmt::format(" · выполняется {}", running);
  return title;
}

float job_title_width(float available_width, const JobStatus& status) {
  // Done rows reserve 40 more points, in line with the two buttons job_buttons gives them against
  // one for other states. With 200 points available, a Done row gets max(−36, 32) = 32.
  const float reserved = status.is<JobStatus::Done>() ? 236.0f : 196.0f;
  return std::max(available_width - reserved, 32.0f);
}

float job_card_height(const JobStatus& status, float message_height) {
  float h = 36;
  // For example, a failed job with a 20-point message is 36 + 4 + 20 + 8 = 68 points high.
  if (status.is<JobStatus::Failed>()) h += 4 + message_height + 8;
  return h;
}

std::vector<float> job_card_offsets(std::span<const float> heights) {
  std::vector<float> out;
  out.reserve(heights.size() + 1);
  float y = 0;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    out.push_back(y);
    // The 4-point gap is added only between cards. Heights {36, 68, 36} give {0, 40, 112, 148},
    // and no cards give {0}.
    y += heights[i] + (i + 1 < heights.size() ? 4.0f : 0.0f);
  }
  out.push_back(y);
  return out;
}

PinnedList pinned_list(float card_offset, float content, float list_height, float view_offset) {
  PinnedList out;
  // A card at 100 with view_offset 30 gives scroll 70. A card at 10 would need scroll −20, so it
  // gets 20 points of room above and scroll 0. content is then made tall enough that `scroll` is
  // reachable with the list's height below it.
  const float scroll = card_offset - view_offset;
  if (scroll >= 0) {
    out.scroll = scroll;
  } else {
    out.room_above = -scroll;
  }
  out.content = std::max(out.room_above + content, out.scroll + list_height);
  return out;
}

std::filesystem::path result_folder(const std::filesystem::path& result) {
  std::filesystem::path parent = result.parent_path();
  // A bare file name such as "a.mp4" has an empty parent, so the file itself is returned.
  if (parent.empty()) return result;
  return parent;
}

std::vector<JobButton> job_buttons(const exporting::ExportJob& job) {
  namespace a = export_action;
  const JobStatus& s = job.status;
  // Queued and Running jobs get an enabled cancel button. Cancelling jobs get the same button
  // disabled and with no action. Done jobs get upload and open-folder buttons. Every other state
  // gets one retry button.
  if (s.is<JobStatus::Queued>() || s.is<JobStatus::Running>())
    return {JobButton{"x", "Отменить задание", true, Look::Danger, ExportAction{a::CancelJob{job.id}}}};
  if (s.is<JobStatus::Cancelling>()) return {JobButton{"x", "Отмена уже запрошена", false, Look::Danger, std::nullopt}};
  if (const auto* done = s.get<JobStatus::Done>())
    return {JobButton{"upload", "На YouTube", true, Look::Plain, ExportAction{a::UploadToYouTube{done->path}}},
            JobButton{"folder-open", "Открыть папку", true, Look::Plain,
                      ExportAction{a::OpenFolder{result_folder(done->path)}}}};
  return {JobButton{"rotate-clockwise", "Повторить экспорт с прежними настройками", true, Look::Plain,
                    ExportAction{a::RetryJob{job.id}}}};
}

}  // namespace velko::ui
