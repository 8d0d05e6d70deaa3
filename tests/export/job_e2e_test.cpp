// Whole jobs with the test ffmpeg on tiny clips; every result is probed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <thread>

#include "export/job.hpp"
#include "export/process.hpp"
#include "export/requests.hpp"
#include "jobs_support.hpp"
#include "platform/os.hpp"
#include "media/tools.hpp"
#include "support/support.hpp"

namespace velko::exporting {
namespace {

namespace fs = std::filesystem;
using test::done_path;
using test::TempDir;

// Two frames at 25 fps.
constexpr double kSlack = 0.081;

// Each call to run gives the job a new cancel watch and a new recorder, so rec holds only the
// statuses of the latest run, which the tests read back through job.rec.log.
struct Job {
  // A seeking trim with sound meets FFmpeg's own scheduler deadlock now and
  // then; the product's stall rule tries such a run once more, decoding on one
  // thread, where it does not meet it. So every job here finishes.
  JobOutcome run(const ExportRequest& r) {
    // The watch starts Active and nothing here ever sends on tx, so the job is never cancelled and
    // runs to its own end.
    auto [tx, rx] = make_watch(CancelState::Active);
    rec = test::recording_sink();
    return run_export_job(r, test::test_tools(), tx, rx, rec.sink);
  }
  test::RecordingSink rec = test::recording_sink();
};

// Only the main item and the name are set; every field in between stays empty. The default name
// gives the source's stem plus "_cut", as in clip_cut.mp4 below.
ExportRequest trim_request(ExportItem item, NameSpec name = NameSpec::cut()) {
  return ExportRequest{std::move(item), {}, {}, {}, std::move(name)};
}

// The published fractions never go back and stay at most 0.99; a remaining
// time shows only where the run maps its progress directly. A stalled run
// tried again starts over.
void check_progress(const std::vector<JobStatus>& seen, bool remaining_allowed) {
  float last = 0.0f;
  bool retrying = false;
  for (const auto& s : seen) {
    auto* r = s.get<JobStatus::Running>();
    // Every recorded status must be Running; any other kind ends the check at once.
    ASSERT_TRUE(r);
    // A note marks a retry. On the first noted status after un-noted ones, last drops to 0, so a
    // retry's restart is not taken for going back. For example, 0.4 then 0.6, then a retry at 0.05
    // passes, but 0.03 after that fails.
    if (!r->note.empty() && !retrying) last = 0.0f;
    retrying = !r->note.empty();
    EXPECT_GE(r->progress, last);
    EXPECT_LE(r->progress, 0.99f);
    // False for runs whose progress is not mapped straight through, such as segment joins and copy
    // joins.
    if (!remaining_allowed) {
      EXPECT_FALSE(r->remaining);
    }
    last = r->progress;
  }
}

class JobE2E : public ::testing::Test {
 protected:
  void SetUp() override { VELKO_REQUIRE_FFMPEG(); }
  TempDir dir;
  // Lives as long as each test, so the stall time it sets covers every job that test runs.
  test::ScopedStallTime stall_time;
};

TEST_F(JobE2E, StreamCopyTrimKeepsCodecsAndContainer) {
  auto clip = test::probe(test::make_clip(dir.path(), "clip.mp4", {.seconds = 3}));
  Job job;
  auto out = done_path(job.run(trim_request(test::item_for(clip, 1000, 2000, dir.path(), VideoCodec::Copy))));
  // The result lands beside the source, and the path is compared canonical because the job returns
  // it that way.
  EXPECT_EQ(out, fs::canonical(dir.path()) / "clip_cut.mp4");
  auto m = test::probe(out);
  EXPECT_NEAR(test::seconds(m), 1.0, kSlack);
  EXPECT_EQ(m.container, "MP4");
  EXPECT_EQ(m.video_codec, "h264");
  EXPECT_EQ(m.audio_codecs, std::vector<std::string>{"aac"});
  // No scratch files or folders of the job may remain after a finished run.
  EXPECT_TRUE(test::velko_leftovers(dir.path()).empty());
}

TEST_F(JobE2E, H264TrimIntoAMissingFolderWithProgress) {
  auto clip = test::probe(test::make_clip(dir.path(), "clip.mp4", {.seconds = 2}));
  Job job;
  auto out_dir = dir.path() / "Velko";
  // The folder does not exist yet. The job must create it, and fs::canonical on the next line
  // fails if it did not.
  auto out = done_path(job.run(trim_request(test::item_for(clip, 500, 1500, out_dir, VideoCodec::H264))));
  EXPECT_EQ(out, fs::canonical(out_dir) / "clip_cut.mp4");
  auto m = test::probe(out);
  EXPECT_NEAR(test::seconds(m), 1.0, kSlack);
  EXPECT_EQ(m.video_codec, "h264");
  EXPECT_EQ(m.audio_codecs, std::vector<std::string>{"aac"});
  EXPECT_EQ(m.width, 320u);
  check_progress(job.rec.log->all(), true);
}

TEST_F(JobE2E, Av1TrimWithEachEncoder) {
  // The Windows test ffmpeg is built without AV1 encoders.
  const auto encoders = media::run_encoder_probe(test::test_tools());
  if (!encoders.svt_av1 && !encoders.aom_av1) GTEST_SKIP() << "the test ffmpeg has no AV1 encoder";
  auto clip = test::probe(test::make_clip(dir.path(), "clip.mp4", {.seconds = 1}));
  for (auto codec : {VideoCodec::Av1Svt, VideoCodec::Av1Aom}) {
    if (!(codec == VideoCodec::Av1Svt ? encoders.svt_av1 : encoders.aom_av1)) continue;
    Job job;
    auto out = done_path(job.run(trim_request(test::item_for(clip, 200, 600, dir.path(), codec))));
    auto m = test::probe(out);
    EXPECT_NEAR(test::seconds(m), 0.4, kSlack) << out;
    EXPECT_EQ(m.video_codec, "av1") << out;
    EXPECT_EQ(m.container, "MP4");
    // The result is removed so the next encoder starts from the same folder.
    fs::remove(out);
  }
}

TEST_F(JobE2E, TwoJobsWithOneNameBothSave) {
  auto clip = test::probe(test::make_clip(dir.path(), "clip.mp4", {.seconds = 2}));
  auto item = test::item_for(clip, 0, 1000, dir.path(), VideoCodec::Copy);
  JobOutcome a, b;
  // Two jobs share one request on separate threads. Which one gets the plain name is not fixed, so
  // the check below compares a set.
  std::thread ta([&] { a = Job().run(trim_request(item)); });
  std::thread tb([&] { b = Job().run(trim_request(item)); });
  ta.join();
  tb.join();
  std::set<fs::path> got = {done_path(a), done_path(b)};
  auto base = fs::canonical(dir.path());
  EXPECT_EQ(got, (std::set<fs::path>{base / "clip_cut.mp4", base / "clip_cut_02.mp4"}));
}

TEST_F(JobE2E, SegmentJoinOfThreeRanges) {
  auto clip = test::probe(test::make_clip(dir.path(), "clip.mp4", {.seconds = 3}));
  struct Case {
    VideoCodec codec;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    double seconds;
  };
  // Stream copy cuts at key frames (one a second); the encoder cuts anywhere.
  for (const auto& c : std::vector<Case>{{VideoCodec::Copy, {{2000, 3000}, {0, 1000}, {1000, 2000}}, 3.0},
                                         {VideoCodec::H264, {{100, 500}, {1200, 1800}, {2500, 2900}}, 1.4}}) {
    Job job;
    ExportRequest r;
    // The first range becomes the main item and the rest follow in items, in order.
    r.item = test::item_for(clip, c.ranges[0].first, c.ranges[0].second, dir.path(), c.codec);
    for (std::size_t i = 1; i < c.ranges.size(); ++i)
      r.items.push_back(test::item_for(clip, c.ranges[i].first, c.ranges[i].second, dir.path(), c.codec));
    r.name = NameSpec::joined();
    auto out = done_path(job.run(r));
    EXPECT_EQ(out.filename(), "clip_joined.mp4");
    auto m = test::probe(out);
    // The tolerance is doubled because several cuts each add their own error.
    EXPECT_NEAR(test::seconds(m), c.seconds, 2 * kSlack);
    EXPECT_EQ(m.video_codec, "h264");
    EXPECT_EQ(m.audio_codecs, std::vector<std::string>{"aac"});
    check_progress(job.rec.log->all(), false);
    EXPECT_TRUE(test::velko_leftovers(dir.path()).empty());
    fs::remove(out);
  }
}

TEST_F(JobE2E, WholeVideoJoins) {
  auto a = test::probe(test::make_clip(dir.path(), "a.mp4", {.seconds = 1}));
  auto b = test::probe(test::make_clip(dir.path(), "b.mp4", {.seconds = 2}));
  // Other size, rate and no sound: only the exact join takes it.
  auto odd = test::probe(test::make_clip(dir.path(), "odd.mp4", {.seconds = 1, .width = 160, .height = 200, .rate = 30,
                                                          .audio = false}));
  struct Case {
    std::vector<const media::MediaInfo*> videos;
    CodecChoice codec;
    double seconds;
    bool remaining_allowed;
  };
  // a and b match, so they copy-join to 1 + 2 = 3 s. Any pair that includes odd must be encoded: 1
  // + 1 = 2 s, and 1 + 1 + 2 = 4 s.
  for (const auto& c : std::vector<Case>{{{&a, &b}, CodecChoice::Copy, 3.0, false},
                                         {{&a, &odd}, CodecChoice::H264, 2.0, true},
                                         {{&odd, &a, &b}, CodecChoice::H264, 4.0, true}}) {
    ExportSettings settings;
    settings.codec = c.codec;
    // The plan decides the codec and the container flag, and the item and the request take both
    // from it rather than from the settings.
    auto plan = check_join_sources(c.videos, settings, true, true);
    ASSERT_TRUE(plan) << plan.error();
    ExportRequest r;
    // The item covers the whole first video, and the output is named after that video's stem.
    r.item = test::item_for(*c.videos[0], 0, *c.videos[0]->duration_ms, dir.path(), plan->codec);
    r.item.matroska = plan->matroska;
    r.join = *plan;
    r.name = NameSpec::merged();
    Job job;
    auto out = done_path(job.run(r));
    EXPECT_EQ(out.filename().string(), c.videos[0]->path.stem().string() + "_merged.mp4");
    auto m = test::probe(out);
    EXPECT_NEAR(test::seconds(m), c.seconds, 2 * kSlack);
    EXPECT_EQ(m.video_codec, "h264");
    // The output size follows the first video's size, as passed through join_plan_dimension.
    EXPECT_EQ(m.width, join_plan_dimension(c.videos[0]->width));
    EXPECT_EQ(m.height, join_plan_dimension(c.videos[0]->height));
    EXPECT_EQ(m.audio_codecs, std::vector<std::string>{"aac"});
    check_progress(job.rec.log->all(), c.remaining_allowed);
    EXPECT_TRUE(test::velko_leftovers(dir.path()).empty());
    fs::remove(out);
  }
  // Default settings with a and odd, which differ, are refused before any run, with the message
  // asking for H.264 or AV1.
  ExportSettings copy;
  EXPECT_EQ(check_join_sources({&a, &odd}, copy, true, true).error(),
            "Быстрая склейка невозможна: исходники различаются форматом, кодеками или параметрами потоков. "
            "Выберите H.264 или AV1.");
}

TEST_F(JobE2E, SplitIntoNumberedParts) {
  auto clip = test::probe(test::make_clip(dir.path(), "clip.mp4", {.seconds = 3}));
  for (auto codec : {VideoCodec::Copy, VideoCodec::H264}) {
    // Each codec gets its own output folder, so the second pass's parts cannot collide with or be
    // miscounted against the first pass's parts.
    TempDir out_dir;
    ExportRequest r = trim_request(test::item_for(clip, 0, *clip.duration_ms, out_dir.path(), codec),
                                   NameSpec::cut_numbered(1));
    // The 3000 ms range is split into 1000 ms parts. That gives exactly three parts, numbered from
    // 01, and the job returns the first one.
    r.split = SplitSpec{"", 1000};
    Job job;
    auto first = done_path(job.run(r));
    auto base = fs::canonical(out_dir.path());
    EXPECT_EQ(first, base / "clip_cut_01.mp4");
    for (const char* name : {"clip_cut_01.mp4", "clip_cut_02.mp4", "clip_cut_03.mp4"}) {
      ASSERT_TRUE(fs::exists(base / name)) << name;
      auto m = test::probe(base / name);
      EXPECT_NEAR(test::seconds(m), 1.0, kSlack) << name;
      // The video is H.264 even for Copy, because the source clip is H.264.
      EXPECT_EQ(m.video_codec, "h264");
    }
    // A fourth part would mean the split overran the range.
    EXPECT_FALSE(fs::exists(base / "clip_cut_04.mp4"));
    EXPECT_TRUE(test::velko_leftovers(out_dir.path()).empty());
    check_progress(job.rec.log->all(), true);
  }
}

}  // namespace
}  // namespace velko::exporting
