// Every command shape runs with the test ffmpeg on tiny clips and produces a
// file that ffprobe reads and ffmpeg decodes to the end.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <string>
#include <variant>
#include <vector>

#include "export/args.hpp"
#include "export/join_args.hpp"
#include "export/process.hpp"
#include "export/scratch.hpp"
#include "jobs_support.hpp"
#include "media/tools.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "support/support.hpp"

namespace velko::exporting {
namespace {

namespace fs = std::filesystem;
using platform::path_to_utf8;

// What the checks need from one ffprobe JSON report. Width and height are overwritten by each
// video stream in turn, so they hold the last one's size, and stay 0 when there is none.
struct Probe {
  std::string failure;  // why ffprobe gave no report; empty when it did
  std::string format;
  std::vector<std::string> video;  // codec names
  std::vector<std::string> audio;
  int width = 0, height = 0;
  // In seconds, from the format section; 0 when ffprobe gives no duration.
  double duration = 0;
};

// An export command through the product's run, which tries a stalled run once more.
std::string run(platform::Command cmd) {
  cmd.env.emplace_back("SVT_LOG", "1");
  // Held until the run returns, so whatever it sets lasts only for this one ffmpeg run.
  test::ScopedStallTime stall_time;
  // The cells give the cancel watch and a recording sink; nothing here requests a cancel, so the
  // run goes to its end or its own failure.
  test::Cells cells;
  RunOutput output;
  // A command with a working directory is treated as writing into that folder (the true flag).
  // Otherwise its last argument is taken as the output file, which is where the trim commands in
  // these tests put their target path.
  if (!cmd.cwd.empty()) output = RunOutput{cmd.cwd, true};
  else if (!cmd.args.empty()) output = RunOutput{fs::path(cmd.args.back())};
  // Any outcome other than Finished becomes a non-empty text, so callers can write
  // ASSERT_EQ(run(cmd), "") and see the reason when it fails.
  auto r = run_ffmpeg(cmd, cells.cancel_rx, cells.rec.sink, "no frames", 0, ProgressMapping::direct(), output);
  if (r.kind != RunOutcome::Kind::Finished) return "run failed: " + r.message;
  return {};
}

// Runs ffprobe with JSON output. A start failure or a nonzero exit fills only failure and leaves
// the rest at defaults; a report that is not valid JSON makes parse throw, which fails the test.
Probe probe(const fs::path& file) {
  platform::Command cmd;
  cmd.program = test::ffprobe_exe();
  cmd.arg("-v").arg("error").arg("-show_entries")
      .arg("format=format_name,duration:stream=codec_type,codec_name,width,height")
      .arg("-of").arg("json").arg_path(file);
  auto r = test::run_tool(cmd, std::chrono::seconds(60));
  Probe p;
  if (auto* f = std::get_if<platform::RunFailure>(&r)) {
    p.failure = "run failed: " + f->detail;
    return p;
  }
  const auto& out = std::get<platform::Output>(r);
  if (!out.status.success()) {
    p.failure = "exit " + std::to_string(out.status.code) + ": " + out.err;
    return p;
  }
  auto j = nlohmann::json::parse(out.out);
  p.format = j["format"].value("format_name", "");
  // ffprobe writes the duration as a JSON string, so the default is the string "0" and stod
  // converts it: "2.000000" gives 2.0.
  p.duration = std::stod(j["format"].value("duration", "0"));
  // Streams are read in report order. Other codec types, such as subtitles or data, are ignored.
  for (const auto& s : j["streams"]) {
    if (s.value("codec_type", "") == "video") {
      p.video.push_back(s.value("codec_name", ""));
      p.width = s.value("width", 0);
      p.height = s.value("height", 0);
    } else if (s.value("codec_type", "") == "audio") {
      p.audio.push_back(s.value("codec_name", ""));
    }
  }
  return p;
}

// Decodes every stream to the end; empty when that worked.
std::string decode_all(const fs::path& file) {
  platform::Command cmd;
  cmd.program = test::ffmpeg_exe();
  // -xerror makes ffmpeg stop with a nonzero exit at the first decoding error, and "-f null -"
  // throws the frames away. A success therefore means every stream decoded to its end.
  cmd.arg("-v").arg("error").arg("-nostdin").arg("-xerror").arg("-i").arg_path(file).arg("-f").arg("null").arg("-");
  auto r = test::run_tool(cmd, std::chrono::seconds(90));
  if (auto* f = std::get_if<platform::RunFailure>(&r)) return "run failed: " + f->detail;
  auto& out = std::get<platform::Output>(r);
  if (!out.status.success()) return "exit " + std::to_string(out.status.code) + ": " + out.err;
  return {};
}

// The digest of every decoded frame, sound included, one line each.
std::string frame_digests(const fs::path& file) {
  platform::Command cmd;
  cmd.program = test::ffmpeg_exe();
  // The framemd5 muxer writes one line per decoded frame, audio frames included, to standard
  // output, which is piped here.
  cmd.arg("-v").arg("error").arg("-nostdin").arg("-i").arg_path(file).arg("-f").arg("framemd5").arg("-");
  cmd.out = platform::Stdio::Pipe;
  auto r = test::run_tool(cmd, std::chrono::seconds(90));
  if (auto* f = std::get_if<platform::RunFailure>(&r)) return "run failed: " + f->detail;
  std::string frames;
  std::istringstream lines(std::get<platform::Output>(r).out);
  // Lines starting with '#' are the muxer's header, not frames; dropping them leaves only the
  // per-frame lines for comparing two files.
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with('#')) frames += line + "\n";
  return frames;
}

// Source clips are made once per suite in dir_ and shared by all tests. Each test gets its own
// fresh out_ folder, so results never collide between tests.
class FfmpegRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With no test ffmpeg, no clips are made. Each test's SetUp then reaches VELKO_REQUIRE_FFMPEG
    // before any clip is used.
    if (!test::ffmpeg_dir()) return;
    dir_ = std::make_unique<test::TempDir>();
    auto make = [](std::vector<std::string> args) {
      std::string err;
      // A throw here fails the whole suite, with ffmpeg's error text as the message.
      if (!test::run_ffmpeg(args, &err)) throw std::runtime_error(err);
    };
    // 2 s with sound and a key frame every second.
    make({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libopenh264", "-g", "25", "-c:a", "aac",
          "-shortest", path_to_utf8(*dir_ / "with sound.mp4")});
    // A different size and no sound, in Matroska.
    make({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30:duration=1", "-c:v", "libopenh264", "-g", "30",
          path_to_utf8(*dir_ / "silent.mkv")});
    // 1 s clips for the AV1 runs.
    make({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
          "sine=frequency=220:sample_rate=44100:duration=1", "-c:v", "libopenh264", "-g", "25", "-c:a", "aac",
          "-shortest", path_to_utf8(*dir_ / "short.mp4")});
  }
  // Drops the shared clip folder after the last test of the suite.
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    VELKO_REQUIRE_FFMPEG();
    out_ = std::make_unique<test::TempDir>();
  }

  static fs::path clip(std::string_view name) { return *dir_ / name; }

  // Whether the test ffmpeg has the encoder (the Windows build may lack AV1).
  static bool has_encoder(VideoCodec codec) {
    // A function-local static, so the encoder probe runs only on the first call in the process.
    // Every codec other than the two AV1 ones counts as present.
    static const media::EncoderSet set = media::run_encoder_probe({test::ffmpeg_exe(), test::ffprobe_exe()});
    if (codec == VideoCodec::Av1Svt) return set.svt_av1;
    if (codec == VideoCodec::Av1Aom) return set.aom_av1;
    return true;
  }
  fs::path out(std::string_view name) const { return *out_ / name; }

  // Builds an item with fixed values: 25 fps, a 320x240 display size, stream 0 and the source's
  // own folder for output. A test that needs another value, such as an odd width, changes the
  // field after the call.
  static ExportItem item_of(const fs::path& source, VideoCodec codec, std::uint64_t start, std::uint64_t end,
                            bool matroska = false, Quality q = Quality::Compact) {
    ExportItem it;
    it.frame_rate = 25.0;
    it.source = source;
    it.output_dir = source.parent_path();
    it.start_ms = start;
    it.end_ms = end;
    it.video_stream = 0;
    it.width = 320;
    it.height = 240;
    it.matroska = matroska;
    it.quality = q;
    it.codec = codec;
    return it;
  }

  // The format is matched as a substring because ffprobe reports lists of names such as
  // "mov,mp4,m4a,3gp,3g2,mj2" or "matroska,webm". An empty audio argument means the file must have
  // no audio stream.
  static void expect_playable(const fs::path& file, const std::string& format, const std::string& video,
                              const std::string& audio, double duration, double tolerance = 0.15) {
    SCOPED_TRACE(path_to_utf8(file.filename()));
    Probe p = probe(file);
    ASSERT_EQ(p.failure, "");
    EXPECT_NE(p.format.find(format), std::string::npos) << p.format;
    ASSERT_EQ(p.video.size(), 1u);
    EXPECT_EQ(p.video[0], video);
    if (audio.empty()) {
      EXPECT_TRUE(p.audio.empty());
    } else {
      ASSERT_EQ(p.audio.size(), 1u);
      EXPECT_EQ(p.audio[0], audio);
    }
    EXPECT_NEAR(p.duration, duration, tolerance);
    // Decoding comes last, so a file that probes well but breaks partway through still fails.
    EXPECT_EQ(decode_all(file), "");
  }

  static inline std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::TempDir> out_;
};

// Four cases cover both containers, each as a final and as an intermediate file. The 1000 ms start
// falls on a key frame, since the clip has one every 25 frames at 25 fps, so a stream copy can cut
// there.
TEST_F(FfmpegRun, TrimByStreamCopy) {
  const fs::path src = clip("with sound.mp4");
  struct Case {
    const char* name;
    bool matroska, intermediate;
    const char* format;
  };
  const Case cases[] = {{"copy.mp4", false, false, "mp4"},
                        {"copy.mkv", true, false, "matroska"},
                        {"copy-part.mp4", false, true, "mp4"},
                        {"copy-part.mkv", true, true, "matroska"}};
  for (const auto& c : cases) {
    auto cmd = build_trim_args(test::ffmpeg_exe(), item_of(src, VideoCodec::Copy, 1000, 2000, c.matroska), out(c.name),
                               c.intermediate);
    ASSERT_EQ(run(cmd), "") << c.name;
    expect_playable(out(c.name), c.format, "h264", "aac", 1.0, 0.2);
  }
}

// Trims to H.264. The final mp4 keeps aac sound, while the intermediate mkv is expected to carry
// pcm_s16le.
TEST_F(FfmpegRun, TrimToH264) {
  const fs::path src = clip("with sound.mp4");
  ASSERT_EQ(run(build_trim_args(test::ffmpeg_exe(), item_of(src, VideoCodec::H264, 500, 1500), out("h264.mp4"), false)),
            "");
  expect_playable(out("h264.mp4"), "mp4", "h264", "aac", 1.0);
  ASSERT_EQ(run(build_trim_args(test::ffmpeg_exe(), item_of(src, VideoCodec::H264, 0, 1000), out("h264-part.mkv"),
                                true)),
            "");
  expect_playable(out("h264-part.mkv"), "matroska", "h264", "pcm_s16le", 1.0);
}

// A run that stood still is tried again decoding on one thread, and makes the
// same file as an undisturbed run: the first run of this seeking trim hangs
// without a word, the second is the real ffmpeg.
TEST_F(FfmpegRun, AStalledTrimIsMadeAgainOnOneDecodingThreadWithTheSameFrames) {
  const ExportItem item = item_of(clip("with sound.mp4"), VideoCodec::H264, 500, 1500);
  // The undisturbed reference run, whose frame digests the retried file must match at the end.
  ASSERT_EQ(run(build_trim_args(test::ffmpeg_exe(), item, out("plain.mp4"), false)), "");

  test::TempDir state;
  const fs::path tool = test::stand_in_tool(state.path(), "fake-ffmpeg-relay", path_to_utf8(test::ffmpeg_exe()));
  test::write_file(state.path() / "fake-ffmpeg-plan.txt", "1 hang 1\n");
  // Its destructor clears the stall rule on every exit, including an ASSERT that returns early, so
  // later tests run without it.
  struct RuleBack {
    ~RuleBack() { set_stall_rule(std::nullopt); }
  } rule_back;
  auto rule_on = [](std::shared_ptr<StallClock> clock) {
    set_stall_rule(StallRule{kStallTime, {}, std::move(clock), kIdleStallTime, kIdleProcessorTime, {}});
  };
  // The first run watches this clock, which moves only when the loop below advances it.
  auto first = std::make_shared<test::FakeStallClock>();
  rule_on(first);
  test::Cells cells;
  std::optional<RunOutcome> outcome;
  std::thread runner([&, cmd = build_trim_args(tool, item, out("retried.mp4"), false)] {
    outcome = run_ffmpeg(cmd, cells.cancel_rx, cells.rec.sink, "no frames", 0, ProgressMapping::direct(),
                         RunOutput{out("retried.mp4")});
  });
  // The result is kept rather than asserted here: asserting now would return while the runner
  // thread is still joinable, and its destructor would then terminate the process.
  const bool hung = test::eventually([&] { return fs::exists(state.path() / "hanging"); });
  // The retry takes a clock that never moves: only the first run stalls. Its
  // watch counts from the partial output it first sees, so the clock moves
  // on until the run is tried again.
  rule_on(std::make_shared<test::FakeStallClock>());
  auto tried_again = [&] { return stand_in_runs(state.path()).size() >= 2; };
  // Each step moves the first clock 1 ms past kStallTime, then waits until the watcher has slept
  // on it twice more or a second run has started. After 10 steps the loop gives up, and the
  // asserts below report it.
  for (int step = 0; step < 10 && !tried_again(); ++step) {
    const int naps = first->naps();
    first->advance(kStallTime + std::chrono::milliseconds(1));
    test::eventually([&] { return first->naps() >= naps + 2 || tried_again(); });
  }
  // Joined before any ASSERT, for the same reason as above.
  runner.join();
  ASSERT_TRUE(hung) << "the first run never hung";
  ASSERT_TRUE(outcome && outcome->kind == RunOutcome::Kind::Finished) << (outcome ? outcome->message : "");

  const auto runs = stand_in_runs(state.path());
  ASSERT_EQ(runs.size(), 2u);
  // The second run's arguments must equal the first's with decoding turned to one thread, and
  // nothing else changed.
  EXPECT_EQ(runs[1], decoding_on_one_thread(runs[0]));
  expect_playable(out("retried.mp4"), "mp4", "h264", "aac", 1.0);
  // Equal digests show the retried output has the same frames as the plain run.
  EXPECT_EQ(frame_digests(out("retried.mp4")), frame_digests(out("plain.mp4")));
}

// Covers a display width of 319, which is odd.
TEST_F(FfmpegRun, TrimOddSizeIsPadded) {
  ExportItem it = item_of(clip("with sound.mp4"), VideoCodec::H264, 0, 400);
  // The display size says odd; the pad filter makes the picture even anyway.
  it.width = 319;
  ASSERT_EQ(run(build_trim_args(test::ffmpeg_exe(), it, out("odd.mp4"), false)), "");
  expect_playable(out("odd.mp4"), "mp4", "h264", "aac", 0.4);
}

// Needs both AV1 encoders. The aom case is an intermediate mkv, so its sound is expected as
// pcm_s16le.
TEST_F(FfmpegRun, TrimToAv1WithBothEncoders) {
  if (!has_encoder(VideoCodec::Av1Svt) || !has_encoder(VideoCodec::Av1Aom)) GTEST_SKIP() << "no AV1 encoders";
  const fs::path src = clip("short.mp4");
  ASSERT_EQ(run(build_trim_args(test::ffmpeg_exe(), item_of(src, VideoCodec::Av1Svt, 0, 1000), out("svt.mp4"), false)),
            "");
  expect_playable(out("svt.mp4"), "mp4", "av1", "aac", 1.0);
  ASSERT_EQ(run(build_trim_args(test::ffmpeg_exe(), item_of(src, VideoCodec::Av1Aom, 0, 800, false, Quality::High),
                                out("aom-part.mkv"), true)),
            "");
  expect_playable(out("aom-part.mkv"), "matroska", "av1", "pcm_s16le", 0.8);
}

TEST_F(FfmpegRun, SplitIntoNumberedParts) {
  const fs::path src = clip("with sound.mp4");
  struct Case {
    VideoCodec codec;
    bool matroska;
    const char* ext;
    const char* video;
  };
  const Case cases[] = {{VideoCodec::Copy, false, "mp4", "h264"},
                        {VideoCodec::Copy, true, "mkv", "h264"},
                        {VideoCodec::H264, false, "mp4", "h264"},
                        {VideoCodec::Av1Aom, true, "mkv", "av1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext + std::string(" ") + c.video);
    // A missing encoder skips only that case; the rest still run.
    if (!has_encoder(c.codec)) continue;
    auto d = create_split_temp_dir(*out_ / "split");
    ASSERT_TRUE(d) << d.error();
    // 2000 ms cut every 1000 ms gives the two parts checked below, each about 1.0 s, within 0.25
    // s.
    auto cmd = build_split_args(test::ffmpeg_exe(), item_of(src, c.codec, 0, 2000, c.matroska), 1000, d->folder.path());
    ASSERT_EQ(run(cmd), "");
    auto parts = collect_split_parts(d->folder.path(), c.ext);
    ASSERT_TRUE(parts) << parts.error();
    ASSERT_EQ(parts->size(), 2u);
    for (const auto& p : *parts)
      expect_playable(p.path, c.matroska ? "matroska" : "mp4", c.video, "aac", 1.0, 0.25);
  }
}

// The number of parts is not fixed here. The parts' durations must add up to the 1 s source,
// within 0.15 s.
TEST_F(FfmpegRun, SplitWithSvtAv1) {
  if (!has_encoder(VideoCodec::Av1Svt)) GTEST_SKIP() << "no libsvtav1";
  // libsvtav1 keeps its own key-frame rhythm, so the parts follow it; the
  // command still has to leave playable, numbered parts.
  auto d = create_split_temp_dir(*out_ / "split");
  ASSERT_TRUE(d) << d.error();
  auto cmd = build_split_args(test::ffmpeg_exe(), item_of(clip("short.mp4"), VideoCodec::Av1Svt, 0, 1000, true), 500,
                              d->folder.path());
  ASSERT_EQ(run(cmd), "");
  auto parts = collect_split_parts(d->folder.path(), "mkv");
  ASSERT_TRUE(parts) << parts.error();
  double total = 0;
  for (const auto& p : *parts) {
    Probe info = probe(p.path);
    EXPECT_EQ(info.video, std::vector<std::string>{"av1"});
    EXPECT_EQ(decode_all(p.path), "");
    total += info.duration;
  }
  EXPECT_NEAR(total, 1.0, 0.15);
}

TEST_F(FfmpegRun, RemuxThenConcatenateByStreamCopy) {
  // As a job does it: scratch file and join folder in the canonical output
  // folder (extended-length on Windows), then the result saved under its name.
  for (bool matroska : {true, false}) {
    SCOPED_TRACE(matroska ? "mkv" : "mp4");
    const fs::path src = clip("with sound.mp4");
    auto scratch = make_scratch_name(*out_ / "Velko", src, matroska ? "mkv" : "mp4", NameSpec::merged());
    ASSERT_TRUE(scratch) << scratch.error();
    auto folder = make_join_folder(scratch->path().parent_path());
    ASSERT_TRUE(folder) << folder.error();
    // The same 2000 ms source is used twice, so the joined result should last about 4.0 s.
    const JoinInput inputs[] = {{src, 2000, 0, true}, {src, 2000, 0, true}};
    for (std::size_t i = 0; i < 2; ++i) {
      const fs::path part = folder->path() / part_file_name(i + 1, "mkv");
      ASSERT_EQ(run(build_remux_args(test::ffmpeg_exe(), inputs[i], part)), "");
      expect_playable(part, "matroska", "h264", "aac", 2.0);
    }
    // The manifest lists parts 1 and 2 by their file names inside the join folder.
    auto manifest = write_ffconcat_manifest(folder->path(), part_file_names(1, 2));
    ASSERT_TRUE(manifest);
    ExportItem first = item_of(src, VideoCodec::Copy, 0, 2000, matroska);
    ASSERT_EQ(run(build_concat_args(test::ffmpeg_exe(), first, *manifest, scratch->path())), "");
    // The join folder is removed before saving, so the count at the end also checks that no
    // scratch or part files are left behind.
    folder->remove();
    auto saved = save_result_file(std::move(*scratch));
    ASSERT_TRUE(saved) << saved.error();
    // The saved name is the source's stem with "_merged" and the container's extension.
    EXPECT_EQ(*saved, *out_ / "Velko" / (matroska ? "with sound_merged.mkv" : "with sound_merged.mp4"));
    expect_playable(*saved, matroska ? "matroska" : "mp4", "h264", "aac", 4.0, 0.2);
  }
  // One saved result per container and nothing else: 2 entries.
  EXPECT_EQ(std::distance(fs::directory_iterator(*out_ / "Velko"), fs::directory_iterator()), 2);
}

TEST_F(FfmpegRun, SegmentJoinOfParts) {
  const fs::path src = clip("with sound.mp4");
  using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    VideoCodec codec;
    const char* ext;  // of the parts
    Ranges ranges;    // stream copy cuts at key frames, so its ranges start on them
    double duration;
  };
  // For H.264, the parts last 600 + 600 + 400 = 1600 ms, hence 1.6 s. The copy ranges start at 0
  // and 1000, both key frames, giving 2.0 s.
  const Case cases[] = {{VideoCodec::H264, "mkv", {{0, 600}, {900, 1500}, {1600, 2000}}, 1.6},
                        {VideoCodec::Copy, "mp4", {{0, 1000}, {1000, 2000}}, 2.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    auto folder = make_parts_folder(out_->path());
    ASSERT_TRUE(folder);
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      ExportItem seg = item_of(src, c.codec, c.ranges[i].first, c.ranges[i].second);
      // Parts are written as intermediate files (the true flag), each named by its index in the
      // parts folder.
      ASSERT_EQ(run(build_trim_args(test::ffmpeg_exe(), seg, folder->path() / part_file_name(i + 1, c.ext), true)),
                "");
    }
    auto manifest = write_parts_manifest(folder->path(), c.ranges.size(), c.ext);
    ASSERT_TRUE(manifest) << manifest.error();
    const fs::path result = out(std::string("joined-") + c.ext + ".mp4");
    ExportItem first = item_of(src, c.codec, c.ranges[0].first, c.ranges[0].second);
    ASSERT_EQ(run(build_concat_args(test::ffmpeg_exe(), first, *manifest, result)), "");
    expect_playable(result, "mp4", "h264", "aac", c.duration, 0.2);
  }
}

// A 2000 ms clip with sound, then a 1000 ms silent 160x90 one: 3000 ms in all at 320x240. The
// checks expect aac over the whole length and the plan's size in the result.
TEST_F(FfmpegRun, ExactJoinScalesPadsAndFillsSilence) {
  JoinPlan plan;
  plan.inputs = {{clip("with sound.mp4"), 2000, 0, true}, {clip("silent.mkv"), 1000, 0, false}};
  plan.total_ms = 3000;
  plan.frame_rate = 25.0;
  plan.width = 320;
  plan.height = 240;
  plan.any_audio = true;
  plan.codec = VideoCodec::H264;
  auto cmd = build_exact_join_args(test::ffmpeg_exe(), item_of(clip("with sound.mp4"), VideoCodec::H264, 0, 2000), plan,
                                   out("exact.mp4"));
  ASSERT_TRUE(cmd);
  ASSERT_EQ(run(*cmd), "");
  expect_playable(out("exact.mp4"), "mp4", "h264", "aac", 3.0);
  Probe p = probe(out("exact.mp4"));
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);

  // With no input carrying sound, the result must have no audio stream at all, here in Matroska.
  plan.any_audio = false;
  plan.inputs[0].has_audio = false;
  cmd = build_exact_join_args(test::ffmpeg_exe(), item_of(clip("silent.mkv"), VideoCodec::H264, 0, 1000, true), plan,
                              out("exact-silent.mkv"));
  ASSERT_TRUE(cmd);
  ASSERT_EQ(run(*cmd), "");
  expect_playable(out("exact-silent.mkv"), "matroska", "h264", "", 3.0);
}

// Each AV1 encoder that is present joins the same two clips into 2 s at 15 fps. SVT-AV1 writes
// Matroska and aom writes mp4; a missing encoder is skipped silently.
TEST_F(FfmpegRun, ExactJoinToAv1) {
  JoinPlan plan;
  plan.inputs = {{clip("short.mp4"), 1000, 0, true}, {clip("silent.mkv"), 1000, 0, false}};
  plan.total_ms = 2000;
  plan.frame_rate = 15.0;
  plan.width = 160;
  plan.height = 120;
  plan.any_audio = true;
  for (VideoCodec codec : {VideoCodec::Av1Svt, VideoCodec::Av1Aom}) {
    if (!has_encoder(codec)) continue;
    plan.codec = codec;
    const fs::path result = out(codec == VideoCodec::Av1Svt ? "svt.mkv" : "aom.mp4");
    auto cmd = build_exact_join_args(test::ffmpeg_exe(),
                                     item_of(clip("short.mp4"), codec, 0, 1000, codec == VideoCodec::Av1Svt), plan,
                                     result);
    ASSERT_TRUE(cmd);
    ASSERT_EQ(run(*cmd), "");
    expect_playable(result, codec == VideoCodec::Av1Svt ? "matroska" : "mp4", "av1", "aac", 2.0);
  }
}

}  // namespace
}  // namespace velko::exporting
