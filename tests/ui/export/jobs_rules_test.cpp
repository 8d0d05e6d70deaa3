/*
 * Checks the pure rules of the export jobs panel against literal tables: progress to percentage
 * and bar value, remaining-time and status wording, the panel title, each state's buttons and
 * their actions, the folder a result opens, and card heights, offsets and pinned scrolling. Jobs
 * come from the local job helper and every other input is a plain value, so each table doubles as
 * a worked specification of its function.
 */
#include "ui/export/jobs_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/os.hpp"
#include "support/support.hpp"

namespace velko::ui {
namespace {

using exporting::JobStatus;
using exporting::RemainingTime;
using platform::path_from_utf8;

// Builds a job with a fixed title and the given status; the default label 0 is the codec shown as
// "Быстро" in the text tests below.
exporting::ExportJob job(std::uint64_t id, JobStatus status, std::uint8_t label = 0) {
  exporting::ExportJob j;
  j.id = id;
  j.title = "clip.mp4";
  j.status = std::move(status);
  j.codec_label = label;
  return j;
}

TEST(JobPercentage, SanitisedClampedAndRoundedDown) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float progress;
    std::uint32_t percent;
    float bar;
  };
  // Every non-finite input reads as 0, positive infinity included, while a finite value above 1
  // clamps to 1. The percentage rounds down, so 0.999 gives 99, not 100, and 0.125 gives 12.
  const Case cases[] = {
      {0.125f, 12, 0.125f},  {0.999f, 99, 0.999f}, {1.7f, 100, 1.0f},   {1.0f, 100, 1.0f},
      {-0.5f, 0, 0.0f},      {0.0f, 0, 0.0f},      {std::nanf(""), 0, 0.0f}, {inf, 0, 0.0f},
      {-inf, 0, 0.0f},       {0.07f, 7, 0.07f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(job_percentage(c.progress), c.percent) << c.progress;
    // The bar shows the same value the percentage is made from.
    EXPECT_EQ(sanitized_progress(c.progress), c.bar) << c.progress;
  }
}

TEST(FormatRemainingTime, Table) {
  struct Case {
    std::uint64_t secs;
    const char* text;
  };
  // Below a minute the text is whole seconds, with 0 shown as 1. From 60 it is m:ss. From an hour
  // the seconds are dropped, so 3725 = 1 h 2 min 5 s reads "1 ч 02 мин". UINT64_MAX / 3600 is
  // 5124095576030431 with 15 s left over, so the hour count must not overflow.
  const Case cases[] = {
      {0, "1 с"},        {1, "1 с"},         {59, "59 с"},           {60, "1:00"},
      {61, "1:01"},      {3599, "59:59"},    {3600, "1 ч 00 мин"},   {3725, "1 ч 02 мин"},
      {360000, "100 ч 00 мин"}, {UINT64_MAX, "5124095576030431 ч 00 мин"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_remaining_time(c.secs), c.text) << c.secs;
}

TEST(JobTexts, StatusTextWordAndColourPerState) {
  const auto result = path_from_utf8("/v/clip_cut_01.mp4");
  struct Case {
    JobStatus status;
    std::uint8_t label;
    std::string text;
    JobStateWord word;
  };
  // The codec label 0, 1 or 2 prefixes every line, and Done and Failed add a second line with the
  // result path or the error. A Running status with a third, message field shows that message in
  // place of a remaining time, and its word becomes a retry word. A NaN progress reads 0% and a
  // remaining 0 s reads ~1 с, as in the two tests above.
  const std::vector<Case> cases = {
      {JobStatus::Queued{}, 0, "Быстро · в очереди", {"в очереди", 8}},
      {JobStatus::Running{0.5f, std::nullopt}, 1, "H.264 · 50%", {"50%", 6}},
      {JobStatus::Running{0.257f, RemainingTime{61, 0}}, 2, "AV1 · 25% · осталось ~1:01", {"25% · ~1:01", 6}},
      {JobStatus::Running{std::nanf(""), RemainingTime{0, 0}}, 0, "Быстро · 0% · осталось ~1 с", {"0% · ~1 с", 6}},
      {JobStatus::Running{0.125f, std::nullopt, "FFmpeg завис, этап запущен заново"}, 1,
       "H.264 · 12% · FFmpeg завис, этап запущен заново", {"повтор · 12%", 8}},
      {JobStatus::Cancelling{}, 0, "Быстро · отмена…", {"отмена…", 8}},
      {JobStatus::Done{result}, 1, "H.264 · готово\n/v/clip_cut_01.mp4", {"готово", 6}},
      {JobStatus::Failed{"Не удалось запустить FFmpeg."}, 0, "Быстро · ошибка\nНе удалось запустить FFmpeg.",
       {"ошибка", 12}},
      {JobStatus::Cancelled{}, 2, "AV1 · отменено", {"отменено", 8}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(job_status_text(c.label, c.status), c.text);
    EXPECT_EQ(job_state_word(c.status), c.word) << c.text;
  }
  // A label outside the three known values falls back to the first one.
  EXPECT_EQ(job_codec_label(7), "Быстро");
}

TEST(JobTexts, TitleCountsRunningJobs) {
  // The title counts every job and mentions running ones only when there are any, adding their
  // number from two on. Queued jobs are not counted as running.
  std::vector<exporting::ExportJob> jobs;
  jobs.push_back(job(1, JobStatus::Done{path_from_utf8("/v/a.mp4")}));
  EXPECT_EQ(jobs_title(jobs), "Задания · 1");
  jobs.push_back(job(2, JobStatus::Running{0.1f, std::nullopt}));
  EXPECT_EQ(jobs_title(jobs), "Задания · 2 · выполняется");
  jobs.push_back(job(3, JobStatus::Running{0.2f, std::nullopt}));
  EXPECT_EQ(jobs_title(jobs), "Задания · 3 · выполняется 2");
  jobs.push_back(job(4, JobStatus::Queued{}));
  EXPECT_EQ(jobs_title(jobs), "Задания · 4 · выполняется 2");

  // At width 500, Done leaves 40 less for the title than Queued. At width 100, subtracting what
  // Queued subtracts at 500 would go negative, and 32 is the expected width instead.
  EXPECT_EQ(job_title_width(500, JobStatus::Done{}), 264.0f);
  EXPECT_EQ(job_title_width(500, JobStatus::Queued{}), 304.0f);
  EXPECT_EQ(job_title_width(100, JobStatus::Queued{}), 32.0f);
}

TEST(JobButtons, PerState) {
  namespace a = export_action;
  const auto result = path_from_utf8("/v/out/clip_cut_01.mp4");
  // Queued and Running get one danger-styled cancel button carrying the job id. Cancelling keeps
  // the slot, but the button is disabled and has no action.
  auto buttons = job_buttons(job(5, JobStatus::Queued{}));
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0].icon, "x");
  EXPECT_EQ(buttons[0].tooltip, "Отменить задание");
  EXPECT_EQ(buttons[0].look, Look::Danger);
  ASSERT_TRUE(buttons[0].action);
  EXPECT_EQ(std::get<a::CancelJob>(*buttons[0].action).job_id, 5u);

  buttons = job_buttons(job(6, JobStatus::Running{0.4f, std::nullopt}));
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(std::get<a::CancelJob>(*buttons[0].action).job_id, 6u);

  buttons = job_buttons(job(7, JobStatus::Cancelling{}));
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0].tooltip, "Отмена уже запрошена");
  EXPECT_FALSE(buttons[0].enabled);
  EXPECT_FALSE(buttons[0].action);

  buttons = job_buttons(job(8, JobStatus::Done{result}));
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].icon, "upload");
  EXPECT_EQ(buttons[0].tooltip, "На YouTube");
  EXPECT_EQ(std::get<a::UploadToYouTube>(*buttons[0].action).file, result);
  EXPECT_EQ(buttons[1].icon, "folder-open");
  EXPECT_EQ(buttons[1].tooltip, "Открыть папку");
  EXPECT_EQ(std::get<a::OpenFolder>(*buttons[1].action).folder, path_from_utf8("/v/out"));

  for (JobStatus s : {JobStatus{JobStatus::Failed{"x"}}, JobStatus{JobStatus::Cancelled{}}}) {
    buttons = job_buttons(job(9, s));
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0].icon, "rotate-clockwise");
    EXPECT_EQ(buttons[0].tooltip, "Повторить экспорт с прежними настройками");
    EXPECT_EQ(std::get<a::RetryJob>(*buttons[0].action).job_id, 9u);
  }
}

TEST(ResultFolder, ParentOrTheResultItself) {
  EXPECT_EQ(result_folder(path_from_utf8("/v/out/a.mp4")), path_from_utf8("/v/out"));
  // A bare file name has no parent, so the result itself is returned; a file directly at the root
  // opens the root.
  EXPECT_EQ(result_folder(path_from_utf8("a.mp4")), path_from_utf8("a.mp4"));
#ifdef _WIN32
  // A result directly under a drive root opens that root.
  EXPECT_EQ(result_folder(path_from_utf8(R"(C:\a.mp4)")), path_from_utf8(R"(C:\)"));
#else
  EXPECT_EQ(result_folder(path_from_utf8("/a.mp4")), path_from_utf8("/"));
#endif
}

TEST(JobCards, HeightsAndPlaces) {
  EXPECT_EQ(job_card_height(JobStatus::Running{0.5f, std::nullopt}, 0), 36.0f);
  EXPECT_EQ(job_card_height(JobStatus::Queued{}, 30), 36.0f) << "only a failure shows its message";
  // Only Failed adds its message height, with 4 above and 8 below: 36 + 4 + 30 + 8 = 78.
  EXPECT_EQ(job_card_height(JobStatus::Failed{"boom"}, 30), 36.0f + 4 + 30 + 8);
  const std::vector<float> heights = {36, 78, 36};
  // Offsets put a gap of 4 between cards and none after the last: 0, 36 + 4 = 40, 40 + 78 + 4 =
  // 122, and the total 122 + 36 = 158. An empty list gives just 0.
  EXPECT_EQ(job_card_offsets(heights), (std::vector<float>{0, 40, 122, 158}));
  EXPECT_EQ(job_card_offsets(std::vector<float>{}), (std::vector<float>{0}));
  EXPECT_EQ(job_card_offsets(std::vector<float>{36}), (std::vector<float>{0, 36}));
}

// The scroll that keeps a card where it was in a list of a kept height.
TEST(JobCards, APinnedCardKeepsItsPlace) {
  // PinnedList compares as scroll, room above, content. In "a card above grew" the card moved from
  // 40 to 82, so scroll 42 keeps it at 40 in view. In "a card above shrank below the top" the card
  // at 0 would need scroll -40, so 40 of room is added above and content grows from 76 to 116.
  struct Row {
    const char* what;
    float card_offset, content, list_height, view_offset;
    PinnedList placed;
  };
  for (const Row& r : {
           Row{"nothing changed", 0, 36, 36, 0, {0, 0, 36}},
           Row{"a new job above", 40, 76, 36, 0, {40, 0, 76}},
           Row{"a new job above, both in view", 40, 76, 76, 40, {0, 0, 76}},
           Row{"a card above grew", 82, 118, 76, 40, {42, 0, 118}},
           Row{"a card above shrank below the top", 0, 76, 76, 40, {0, 40, 116}},
           Row{"a card below shrank", 40, 76, 80, 0, {40, 0, 120}},
       }) {
    EXPECT_EQ(pinned_list(r.card_offset, r.content, r.list_height, r.view_offset), r.placed) << r.what;
    // The card's top in view is where it was.
    const PinnedList p = pinned_list(r.card_offset, r.content, r.list_height, r.view_offset);
    // Scroll plus list height must fit in the content, so in "a card below shrank" the content of
    // 76 is raised to 40 + 80 = 120.
    EXPECT_EQ(p.room_above + r.card_offset - p.scroll, r.view_offset) << r.what;
    EXPECT_LE(p.scroll + r.list_height, p.content) << r.what << ": the scroll goes past the content";
  }
}

}  // namespace
}  // namespace velko::ui
