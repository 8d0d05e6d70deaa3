/*
 * Checks the workspace's pure helpers for the preview, status area and drop overlay by calling
 * each one directly with fixed inputs and comparing the text, rectangle or heights it returns; no
 * window is built. The text helpers share one style, with Russian units, a decimal comma and at
 * most two decimals. The geometry cases are traced in numbers in their comments, so a change to a
 * margin or bound shows up as a named case. The problem tracker and the pointer pin read state
 * kept from the previous frame, so their cases feed that state step by step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "platform/os.hpp"
#include "ui/workspace/drop_overlay.hpp"
#include "ui/workspace/preview_area.hpp"
#include "ui/workspace/workspace_status.hpp"

namespace velko::ui {
namespace {

// Rounding to two decimals comes before trimming: 1023.996 rounds to 1024.00 and reads "1024",
// 23.976 becomes "23,98", 0.004 drops to "0", and a trailing zero goes, so 100.10 reads "100,1".
TEST(FormatShortDecimal, TwoDecimalsTrimmedWithAComma) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {{1.5, "1,5"},      {2.0, "2"},       {1023.996, "1024"}, {29.97, "29,97"},
                        {23.976, "23,98"}, {0.0, "0"},       {0.004, "0"},       {100.10, "100,1"},
                        {59.94, "59,94"},  {1000000, "1000000"}};
  for (const auto& c : cases) EXPECT_EQ(format_short_decimal(c.v), c.text) << c.v;
}

// Each unit is 1024 of the one before, and the value is shown with the short decimal: 1536 / 1024
// = 1.5 reads "1,5 КиБ", while 1048575 bytes is 1023.999 КиБ, which rounds to "1024 КиБ" and does
// not move up to МиБ. Past ТиБ only the number grows: UINT64_MAX / 2^40 is just under 2^24, which
// rounds to 16777216.
TEST(FileSizeText, UnitsStepBy1024AndStopAtTebibytes) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 Б"},
      {1023, "1023 Б"},
      {1024, "1 КиБ"},
      {1536, "1,5 КиБ"},
      {1048575, "1024 КиБ"},
      {1048576, "1 МиБ"},
      {5ull * 1024 * 1024 * 1024, "5 ГиБ"},
      {1ull << 40, "1 ТиБ"},
      {1ull << 50, "1024 ТиБ"},
      {UINT64_MAX, "16777216 ТиБ"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_size_text(c.bytes), c.text) << c.bytes;
}

// A full 1080p clip with two audio codecs and 1536 bytes, so that every part of the info line is
// present, its size reading "1,5 КиБ".
media::MediaInfo clip() {
  media::MediaInfo m;
  m.file_name = "clip.mp4";
  m.container = "MP4";
  m.width = 1920;
  m.height = 1080;
  m.frame_rate = 29.97;
  m.video_codec = "h264";
  m.audio_codecs = {"aac", "opus"};
  m.size_bytes = 1536;
  return m;
}

TEST(PreviewInfoLine, PartsInOrder) {
  media::MediaInfo m = clip();
  // The parts are container, size, frame rate, video codec, audio codecs and file size, joined by
  // " · ".
  EXPECT_EQ(preview_info_line(m), "MP4 · 1920 × 1080 · 29,97 кадр/с · H264 · aac, opus · 1,5 КиБ");
  // With no frame rate the part shows "—", and with an empty audio list it shows "Без звука"
  // rather than being left out.
  m.frame_rate.reset();
  m.audio_codecs.clear();
  m.video_codec = "—";
  m.size_bytes = 12;
  EXPECT_EQ(preview_info_line(m), "MP4 · 1920 × 1080 · — · Без звука · 12 Б");
  m.video_codec = "hevc_ё";
  // Only the Latin letters are upper-cased; "ё" is left as it is.
  EXPECT_EQ(preview_info_line(m), "MP4 · 1920 × 1080 · HEVC_ё · Без звука · 12 Б");
}

TEST(PreviewFit, FitsKeepsTheAspectAndCentres) {
  // 1920 × 1080 in a 400 × 300 area: inner 392 × 292, picture 392 × 220.5.
  const RectF r{ImVec2(10, 20), ImVec2(410, 320)};
  // The 400 × 300 area loses 8 points in each direction, which leaves 392 × 292. The scale is the
  // smaller of 392 / 1920 and 292 / 1080, here about 0.204, so the height is 220.5, centred on the
  // area's middle, (210, 170).
  const auto fit = preview_fit_rect(r, 1920, 1080);
  ASSERT_TRUE(fit);
  EXPECT_FLOAT_EQ(fit->width(), 392.0f);
  EXPECT_FLOAT_EQ(fit->height(), 220.5f);
  EXPECT_FLOAT_EQ((fit->min.x + fit->max.x) / 2, 210.0f);
  EXPECT_FLOAT_EQ((fit->min.y + fit->max.y) / 2, 170.0f);
  // A tall picture fills the height and is scaled up.
  const auto tall = preview_fit_rect(r, 9, 16);
  ASSERT_TRUE(tall);
  // 292 / 16 = 18.25 is below 392 / 9, so the height decides and the 9 × 16 picture grows 18.25
  // times.
  EXPECT_FLOAT_EQ(tall->height(), 292.0f);
  EXPECT_FLOAT_EQ(tall->width(), 292.0f * 9 / 16);
  // 6 × 6: the inner area is empty.
  EXPECT_FALSE(preview_fit_rect(RectF{ImVec2(0, 0), ImVec2(6, 6)}, 1920, 1080));
  // An area 8 wide leaves no inner width, and a source width of 0 gives no rectangle either.
  EXPECT_FALSE(preview_fit_rect(RectF{ImVec2(0, 0), ImVec2(8, 100)}, 1920, 1080));
  EXPECT_FALSE(preview_fit_rect(r, 0, 1080));

  // Two points in each direction is the least that counts as drawable, and an infinite or NaN size
  // never does.
  EXPECT_TRUE(drawable_area(ImVec2(2, 2)));
  EXPECT_FALSE(drawable_area(ImVec2(1.9f, 100)));
  EXPECT_FALSE(drawable_area(ImVec2(100, std::numeric_limits<float>::infinity())));
  EXPECT_FALSE(drawable_area(ImVec2(std::nanf(""), 100)));
}

TEST(EmptyState, MarginAndTopSpace) {
  // 30 points high: m = 15 and nothing is left inside.
  auto l = empty_state_layout(RectF{ImVec2(0, 0), ImVec2(600, 30)});
  // With no content left the top space is 0, not negative.
  EXPECT_FALSE(l.content);
  EXPECT_EQ(l.top_space, 0.0f);
  // 400 points high: 100 points above the icon.
  l = empty_state_layout(RectF{ImVec2(0, 0), ImVec2(600, 400)});
  ASSERT_TRUE(l.content);
  // A margin of 16 on every side: 600 × 400 leaves 568 × 368.
  EXPECT_EQ(*l.content, (RectF{ImVec2(16, 16), ImVec2(584, 384)}));
  EXPECT_EQ(l.top_space, 100.0f);
  // Rounded to the nearest 1/32 point.
  l = empty_state_layout(RectF{ImVec2(0, 0), ImVec2(600, 300.01f)});
  EXPECT_EQ(l.top_space, 50.0f);
  l = empty_state_layout(RectF{ImVec2(0, 0), ImVec2(600, 300.04f)});
  // 1/32 is 0.03125: a height 0.01 above 300 leaves the space at 50, and 0.04 above moves it up
  // one step, to 50.03125.
  EXPECT_EQ(l.top_space, 50.0f + 1.0f / 32.0f);
}

TEST(StatusArea, VisibleOnlyWithSomethingToShow) {
  const std::optional<std::string> none, notice = std::string("FFmpeg и FFprobe не найдены.");
  const std::vector<std::string> no_notices, notices = {"x"};
  const ImportFailureList no_failures, failures(std::vector<ImportFailure>{{"/a.mp4", "a.mp4", "bad"}});
  // ImportProgress is written as a flag, the queued count and the done count; "stale" has the flag
  // off and stays hidden although 1 of 3 is done.
  const ImportProgress idle, running{true, 3, 1}, finished{true, 3, 3}, stale{false, 3, 1};
  EXPECT_FALSE(status_area_visible(idle, ProblemList{none, no_notices, no_failures}, 0));
  EXPECT_TRUE(status_area_visible(running, ProblemList{none, no_notices, no_failures}, 0));
  // A finished import, with done equal to queued, does not by itself keep the area open.
  EXPECT_FALSE(status_area_visible(finished, ProblemList{none, no_notices, no_failures}, 0));
  EXPECT_FALSE(status_area_visible(stale, ProblemList{none, no_notices, no_failures}, 0));
  EXPECT_TRUE(status_area_visible(idle, ProblemList{notice, no_notices, no_failures}, 0));
  EXPECT_TRUE(status_area_visible(idle, ProblemList{none, notices, no_failures}, 0));
  EXPECT_TRUE(status_area_visible(idle, ProblemList{none, no_notices, failures}, 0));
  // A nonzero last argument shows the area even with no import and no problems.
  EXPECT_TRUE(status_area_visible(idle, ProblemList{none, no_notices, no_failures}, 1));

  EXPECT_EQ(import_count_text(running), "1 из 3");
  EXPECT_FLOAT_EQ(import_fraction(running), 1.0f / 3.0f);
  // With nothing queued the fraction is 0, with no division by zero.
  EXPECT_EQ(import_fraction(idle), 0.0f);
  // Done above queued is capped: 5 of 2 gives 1, not 2.5.
  EXPECT_EQ(import_fraction(ImportProgress{true, 2, 5}), 1.0f);
  EXPECT_EQ(import_failure_line(failures.entries()[0]), "a.mp4 — bad");
}

// The bar's fainter part: how far the paths are read in, never short of those answered.
TEST(StatusArea, TheReadPartOfTheImportBar) {
  struct Row {
    std::uint64_t queued, done, read;
    float fraction;
  };
  // Read over queued, raised to at least done over queued and capped at 1: 2 read of 4 with 3 done
  // gives max(0.5, 0.75) = 0.75, and 9 read of 4 gives 1.
  const Row rows[] = {
      {0, 0, 0, 0.0f},      // nothing queued
      {4, 0, 1, 0.25f},     // a request being read in
      {4, 1, 4, 1.0f},      // all sent, one answered
      {4, 3, 2, 0.75f},     // read counts what was sent; never below the answered part
      {4, 0, 9, 1.0f},      // at most 1
  };
  for (const Row& r : rows) {
    ImportProgress p{true, r.queued, r.done, true, r.read};
    EXPECT_FLOAT_EQ(import_read_fraction(p), r.fraction) << r.queued << " " << r.done << " " << r.read;
  }
}

TEST(DropOverlay, NamesAndCardSize) {
  using platform::path_from_utf8;
  const auto a = path_from_utf8("/v/a.mp4"), b = path_from_utf8("/v/b.mkv"), c = path_from_utf8("/v/c.mov"),
             d = path_from_utf8("/v/d.avi"), root = path_from_utf8("/");
  // At most three names are joined by ", "; the rest are counted in an "и ещё N" tail, so six
  // paths show three names and "и ещё 3", repeats included.
  EXPECT_EQ(drop_names_text({a}), "a.mp4");
  EXPECT_EQ(drop_names_text({a, b}), "a.mp4, b.mkv");
  EXPECT_EQ(drop_names_text({a, b, c}), "a.mp4, b.mkv, c.mov");
  EXPECT_EQ(drop_names_text({a, b, c, d}), "a.mp4, b.mkv, c.mov, и ещё 1");
  EXPECT_EQ(drop_names_text({a, b, c, d, d, d}), "a.mp4, b.mkv, c.mov, и ещё 3");
  // A path with no file name, such as the root, reads "Файл".
  EXPECT_EQ(drop_names_text({root}), "Файл");

  // Empty paths are no files; nothing is left to name without a path.
  EXPECT_EQ(drop_names_text({a, {}, b}), "a.mp4, b.mkv");
  EXPECT_EQ(drop_names_text({a, b, {}, c, {}}), "a.mp4, b.mkv, c.mov");
  EXPECT_EQ(drop_names_text({{}}), "");
  EXPECT_EQ(drop_names_text({}), "");
  // Names that hold commas or quotes are joined as they are, with nothing escaped.
  EXPECT_EQ(drop_names_text({path_from_utf8("/v/клип «1».mp4"), path_from_utf8("/v/два, три.mkv")}),
            "клип «1».mp4, два, три.mkv");
#ifdef _WIN32
  // On Windows a drive root also reads "Файл", and a long-path prefix still yields the bare file
  // name.
  EXPECT_EQ(drop_display_name(L"C:\\"), "Файл");
  EXPECT_EQ(drop_display_name(L"\\\\?\\C:\\v\\a.mp4"), "a.mp4");
#endif
}

TEST(DropOverlay, CardGeometry) {
  struct Case {
    float w, h;
    Rect card;
  } cases[] = {
      {1040, 700, {296, 270, 744, 430}},  // 448 × 160, centred
      {560, 500, {56, 170, 504, 330}},    // 560 − 48 = 512 → 448; 500 − 80 = 420 → 160
      {400, 280, {24, 60, 376, 220}},     // 352 × 160
      {280, 190, {12, 31, 268, 159}},     // 232 → 256; 110 → 128
      {200, 100, {-28, -14, 228, 114}},   // never below 256 × 128, even past the window
      {450, 230, {24, 40, 426, 190}},     // 402 × 150 between the bounds
  };
  for (const Case& c : cases) {
    // By the cases, the card is w − 48 wide kept within 256 to 448 and h − 80 high kept within 128
    // to 160, then centred: at 280 × 190, 232 rises to 256 and 110 to 128, so x0 = (280 − 256) / 2
    // = 12 and y0 = (190 − 128) / 2 = 31.
    const DropCardLayout l = drop_card_layout(c.w, c.h);
    EXPECT_EQ(l.card, c.card) << c.w << "×" << c.h;
    // The content sits 16 points inside the card on every side.
    EXPECT_EQ(l.content, (Rect{c.card.x0 + 16, c.card.y0 + 16, c.card.x1 - 16, c.card.y1 - 16}));
  }
}

// The status area's parts at the heights of the central region beside the
// editing dock at the window's sizes: 400 at the default 1040 × 700, 258 at
// 800 × 600 and 98 at the smallest, 560 × 500, less the preview's least
// beside an open video. The blocks as drawn: the
// problems' frame and header 44, the import block 52, a problem line 19; the
// jobs' header 24 below the blocks (20 alone), a running job's card 36, and
// 4 between cards.
TEST(StatusArea, TheNewestProblemLineAndAJobShowWholeAndTheRestKeepsToAThird) {
  struct Row {
    const char* what;
    float region;
    StatusContent c;
    StatusLayout want;
  };
  const auto jobs = [](StatusContent c, int n, float header) {
    c.jobs_header = header;
    // n running cards take 36 each and 4 between them: 2 cards take 76 and 3 take 112.
    c.jobs = n > 0 ? n * 36.0f + (n - 1) * 4.0f : 0.0f;  // 0: folded
    c.first_job = 36;
    c.jobs_most = 80;
    return c;
  };
  // Blocks of 44 and 38 of problem lines, the newest 19 high.
  const StatusContent problems{44, 38, 19};   // two lines, the newest one line high
  // A list taller than any region: at 600 the third is 200, and 200 − 44 = 156 holds 8 whole lines
  // of 19, which is 152.
  const StatusContent long_list{44, 400, 19};
  const StatusContent importing{52, 0, 0};
  const StatusContent none{};
  for (const Row& r : {
           Row{"two jobs alone, a third is room enough", 600, jobs(none, 2, 20), {0, 0, 76}},
           Row{"three jobs alone keep to the third", 258, jobs(none, 3, 20), {0, 0, 66}},
           Row{"problems alone: their content", 258, problems, {82, 38, 0}},
           Row{"a long list alone: whole lines in a third", 600, long_list, {196, 152, 0}},
           Row{"800 × 600, two jobs: a line and a card, past the third", 258, jobs(problems, 2, 24), {63, 19, 36}},
           Row{"default size, two jobs: the jobs take what the third leaves", 400, jobs(problems, 2, 24),
               {63, 19, 36 + 400.0f / 3 - 123}},
           Row{"a long list beside two jobs: the jobs first, then whole lines", 600, jobs(long_list, 2, 24),
               {82, 38, 76}},
           Row{"the import alone beside three jobs", 258, jobs(importing, 3, 24), {52, 0, 36}},
           Row{"a folded jobs list gives its room", 258, jobs(problems, 0, 24), {63, 19, 0}},
           Row{"a newest line that wraps shows whole", 258, jobs(StatusContent{44, 60, 38}, 2, 24), {82, 38, 36}},
           Row{"smallest window: the jobs keep a card, the blocks the newest line", 98, jobs(problems, 2, 24),
               {19, 19, 36}},
           Row{"smallest window, problems alone: their line whole", 98, problems, {63, 19, 0}},
           Row{"smallest window, jobs alone: a card", 98, jobs(none, 3, 20), {0, 0, 36}},
           Row{"smallest window beside a video: the newest line scrolled in, no sliver of a card",
               58, jobs(problems, 2, 24), {19, 19, 0}},
           Row{"smallest window, the import beside jobs: a card whole, the import in the rest", 98,
               jobs(importing, 3, 24), {38, 0, 36}},
           Row{"a region smaller still: the blocks keep what there is", 40, jobs(problems, 2, 24), {16, 19, 0}},
       }) {
    // The tolerance allows for thirds such as 400 / 3, which are not exact in float.
    const StatusLayout l = status_layout(r.region, r.c);
    EXPECT_NEAR(l.blocks, r.want.blocks, 0.01) << r.what;
    EXPECT_NEAR(l.lines, r.want.lines, 0.01) << r.what;
    EXPECT_NEAR(l.jobs, r.want.jobs, 0.01) << r.what;
  }
}

// The newest problem line: the list that grew last; a notice written in the
// same frame as a failure sums it up and is the newer one.
TEST(StatusArea, TheNewestProblemLineIsWhatCameLast) {
  std::optional<std::string> startup;
  std::vector<std::string> notices;
  ImportFailureList failures;
  // now is built once before the steps; each step changes startup, notices or failures in place,
  // and see_problems is expected to see the change.
  const ProblemList now{startup, notices, failures};
  ProblemsSeen seen;
  struct Step {
    const char* what;
    std::function<void()> change;
    NewestProblem newest;
  };
  for (const Step& s : {
           Step{"nothing", [] {}, NewestProblem::None},
           Step{"a start-up notice", [&] { startup = "FFmpeg и FFprobe не найдены."; }, NewestProblem::Startup},
           Step{"a failure", [&] { failures.record(platform::path_from_utf8("/v/a.mp4"), "a.mp4", "нет"); },
                NewestProblem::Failure},
           Step{"nothing new", [] {}, NewestProblem::Failure},
           Step{"a notice", [&] { notices.push_back("Проводник не открыл папку."); }, NewestProblem::Notice},
           Step{"the failure again, renewed", [&] { failures.record(platform::path_from_utf8("/v/a.mp4"), "a.mp4", "снова"); },
                NewestProblem::Failure},
           Step{"a failure and its notice at once",
                [&] {
                  failures.record(platform::path_from_utf8("/v/b.mp4"), "b.mp4", "нет");
                  notices.push_back("Не удалось открыть файл из Проводника.");
                },
                NewestProblem::Notice},
           Step{"all hidden",
                [&] {
                  startup.reset();
                  notices.clear();
                  failures.clear();
                },
                NewestProblem::None},
           Step{"a failure after that", [&] { failures.record(platform::path_from_utf8("/v/c.mp4"), "c.mp4", "нет"); },
                NewestProblem::Failure},
       }) {
    s.change();
    // seen is passed back in each step, so "nothing new" keeps the earlier answer, and a failure
    // recorded again for the same path counts as newer.
    seen = see_problems(seen, now);
    EXPECT_EQ(seen.newest, s.newest) << s.what;
  }
}

// The pointer rests on the jobs panel of the last frame: the blocks and the
// list keep their heights; on a card, the card its place. A wheel scrolls.
TEST(StatusArea, APointerRestingOnTheJobsKeepsThemInPlace) {
  StatusAreaMemory last;
  last.drawn = true;
  last.blocks_height = 60;
  last.jobs.shown = true;
  // The panel spans y 60 to 160; the card starts at 80 in the list, but only its part from 84 down
  // is in view.
  last.jobs.panel = ImRect(ImVec2(0, 60), ImVec2(400, 160));
  last.jobs.list_height = 76;
  last.jobs.card_job_id = 7;
  last.jobs.card = ImRect(ImVec2(0, 84), ImVec2(400, 120));  // its part in view
  last.jobs.card_top = 80;
  struct Row {
    const char* what;
    ImVec2 pointer;
    bool wheel;
    std::optional<JobsPin> pin;
  };
  // A pin not on a card keeps the list height with job id 0 and card top 0.
  const JobsPin on_card{76, 7, 80}, on_panel{76, 0, 0};
  for (const Row& r : {Row{"on the card", ImVec2(380, 100), false, on_card},
                       Row{"on the card's edge in view", ImVec2(10, 84), false, on_card},
                       Row{"on the header", ImVec2(100, 70), false, on_panel},
                       Row{"on the card's part out of view", ImVec2(100, 82), false, on_panel},
                       Row{"on the blocks", ImVec2(100, 30), false, std::nullopt},
                       Row{"below the panel", ImVec2(100, 170), false, std::nullopt},
                       Row{"the wheel turns", ImVec2(380, 100), true, std::nullopt}}) {
    const std::optional<JobsPin> pin = resting_pin(last, r.pointer, r.wheel);
    ASSERT_EQ(pin.has_value(), r.pin.has_value()) << r.what;
    if (!pin) continue;
    EXPECT_EQ(pin->list_height, r.pin->list_height) << r.what;
    EXPECT_EQ(pin->job_id, r.pin->job_id) << r.what;
    EXPECT_EQ(pin->card_top, r.pin->card_top) << r.what;
  }
  StatusAreaMemory none;
  EXPECT_FALSE(resting_pin(none, ImVec2(380, 100), false)) << "nothing drawn yet";
  StatusAreaMemory no_jobs = last;
  // A panel that was not shown in the last frame gives no pin, even under the pointer.
  no_jobs.jobs = JobsPanelDrawn{};
  EXPECT_FALSE(resting_pin(no_jobs, ImVec2(380, 100), false));
}

}  // namespace
}  // namespace velko::ui
