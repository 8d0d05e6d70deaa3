// Jobs whose ffmpeg misbehaves at each of its runs, or that are cancelled in
// between: the job reports it, and the output folder is left as it was.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "export/job.hpp"
#include "export/scratch.hpp"
#include "jobs_support.hpp"
#include "support/support.hpp"

// The stand-in tools are shell scripts.
#ifndef _WIN32

namespace velko::exporting {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

enum class Kind { Trim, Split, SegmentJoin, CopyJoin, ExactJoin };
enum class Mode { Fail, NoFrames, Hang, Empty };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Trim: return "trim";
    case Kind::Split: return "split";
    case Kind::SegmentJoin: return "segment join";
    case Kind::CopyJoin: return "copy join";
    case Kind::ExactJoin: return "exact join";
  }
  return "";
}
const char* mode_name(Mode m) {
  switch (m) {
    case Mode::Fail: return "fail";
    case Mode::NoFrames: return "noframes";
    case Mode::Hang: return "hang";
    case Mode::Empty: return "empty";
  }
  return "";
}

int runs_of(Kind k) {
  switch (k) {
    case Kind::SegmentJoin: return 4;  // three parts and the concatenation
    case Kind::CopyJoin: return 3;     // two sources and the concatenation
    default: return 1;
  }
}

// A stand-in ffmpeg: its run number `at` misbehaves, every other run writes a
// small output and reports a frame. Runs are counted in the state folder.
fs::path fake_ffmpeg(const fs::path& state, int at, Mode mode) {
  std::string body = fmt::format(
      "STATE='{}'\n"
      "n=$(cat \"$STATE/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$STATE/count\"\n"
      "for a; do last=$a; done\n"
      "case \"$last\" in *%06d*) out1=part-000001.mp4; out2=part-000002.mp4;; *) out1=$last; out2=;; esac\n"
      "if [ $n -eq {} ]; then\n"
      "  case {} in\n"
      "  fail) printf partial > \"$out1\"; head -c 20000 /dev/zero | tr '\\0' n >&2; echo >&2;"
      " echo frame=2; echo 'the last line' >&2; exit 1;;\n"
      "  noframes) printf partial > \"$out1\"; printf 'frame=0\\nprogress=end\\n'; exit 0;;\n"
      "  hang) printf partial > \"$out1\"; printf 'frame=1\\nprogress=continue\\n'; touch \"$STATE/hanging\";"
      " exec sleep 30;;\n"
      "  empty) : > \"$out1\"; printf 'frame=1\\nprogress=end\\n'; exit 0;;\n"
      "  esac\n"
      "fi\n"
      "printf data > \"$out1\"; [ -n \"$out2\" ] && printf data > \"$out2\"\n"
      "printf 'frame=1\\nprogress=end\\n'\n",
      state.string(), at, mode_name(mode));
  return test::write_tool(state, "ffmpeg", body);
}

ExportItem fake_item(const fs::path& out, std::uint64_t start, std::uint64_t end, VideoCodec codec) {
  ExportItem it;
  it.source = out.parent_path() / "src.mp4";
  it.output_dir = out;
  it.start_ms = start;
  it.end_ms = end;
  it.width = 320;
  it.height = 240;
  it.codec = codec;
  return it;
}

ExportRequest request_of(Kind k, const fs::path& out) {
  ExportRequest r;
  switch (k) {
    case Kind::Trim:
      r.item = fake_item(out, 0, 1000, VideoCodec::Copy);
      break;
    case Kind::Split:
      r.item = fake_item(out, 0, 2000, VideoCodec::Copy);
      r.split = SplitSpec{"", 1000};
      r.name = NameSpec::cut_numbered(1);
      break;
    case Kind::SegmentJoin:
      r.item = fake_item(out, 0, 1000, VideoCodec::H264);
      r.items = {fake_item(out, 2000, 3000, VideoCodec::H264), fake_item(out, 4000, 5000, VideoCodec::H264)};
      r.name = NameSpec::joined();
      break;
    case Kind::CopyJoin:
    case Kind::ExactJoin: {
      VideoCodec codec = k == Kind::CopyJoin ? VideoCodec::Copy : VideoCodec::H264;
      r.item = fake_item(out, 0, 1000, codec);
      JoinPlan plan;
      plan.inputs = {JoinInput{out.parent_path() / "src.mp4", 1000, 0, true},
                     JoinInput{out.parent_path() / "other.mp4", 2000, 0, true}};
      plan.total_ms = 3000;
      plan.width = 320;
      plan.height = 240;
      plan.any_audio = true;
      plan.codec = codec;
      r.join = plan;
      r.name = NameSpec::merged();
      break;
    }
  }
  return r;
}

std::string expected_failure(Kind k, Mode m, int at) {
  const std::string failed = "FFmpeg завершил экспорт с ошибкой. the last line";
  const bool last_run = at == runs_of(k);
  switch (k) {
    case Kind::Trim:
      if (m == Mode::Empty) return "Не удалось сохранить результат. пустой файл";
      return m == Mode::Fail ? failed : "В выбранный отрезок не попал ни один кадр видео.";
    case Kind::Split:
      if (m == Mode::Empty) return "FFmpeg создал пустую часть 1.";
      return m == Mode::Fail ? failed : "В результат разделения не попал ни один кадр видео.";
    case Kind::ExactJoin:
      if (m == Mode::Empty) return "Не удалось сохранить результат. пустой файл";
      return m == Mode::Fail ? failed : "В результат склейки не попал ни один кадр видео.";
    case Kind::SegmentJoin: {
      if (m == Mode::Empty) return "Не удалось сохранить результат. пустой файл";
      std::string msg = m == Mode::Fail ? failed : "В выбранный отрезок не попал ни один кадр видео.";
      return last_run ? msg : fmt::format("Отрезок {}. {}", at, msg);
    }
    case Kind::CopyJoin:
      if (m == Mode::Empty) return "Не удалось сохранить результат. пустой файл";
      if (last_run) return m == Mode::Fail ? failed : "В результат склейки не попал ни один кадр видео.";
      return fmt::format("Не удалось подготовить источник {}: {}", at,
                         m == Mode::Fail ? failed : "В источнике не осталось ни одного кадра видео.");
  }
  return {};
}

struct Folder {
  Folder() {
    out = root.path() / "out";
    fs::create_directories(out);
    state = root.path() / "state";
    fs::create_directories(state);
    // What a careless job could overwrite or delete.
    for (const char* name : {"keep.txt", "src_cut.mp4", "src_cut_01.mp4", "src_joined.mp4", "src_merged.mp4"})
      test::write_file(out / name, std::string("precious ") + name);
    fs::create_directories(out / "sub");
    test::write_file(out / "sub" / "part-000001.mp4", "not ours");
    before = test::snapshot(out);
  }
  int runs() const {
    auto f = state / "count";
    return fs::exists(f) ? std::stoi(test::read_file(f)) : 0;
  }
  TempDir root;
  fs::path out, state;
  std::map<std::string, std::string> before;
};

TEST(JobFailure, EveryRunOfEveryKindFailsCleanly) {
  for (Kind k : {Kind::Trim, Kind::Split, Kind::SegmentJoin, Kind::CopyJoin, Kind::ExactJoin}) {
    for (int at = 1; at <= runs_of(k); ++at) {
      for (Mode m : {Mode::Fail, Mode::NoFrames, Mode::Empty}) {
        bool final_run = at == runs_of(k);
        if (m == Mode::Empty && !final_run) continue;  // an empty part is the concatenation's business
        std::string what = fmt::format("{} run {} {}", kind_name(k), at, mode_name(m));
        Folder f;
        auto tool = fake_ffmpeg(f.state, at, m);
        test::Cells c;
        auto outcome =
            run_export_job(request_of(k, f.out), media::Tools{tool, tool}, c.cancel_tx, c.cancel_rx, c.rec.sink);
        EXPECT_EQ(outcome, JobOutcome::failed(expected_failure(k, m, at))) << what;
        EXPECT_EQ(f.runs(), at) << what;
        EXPECT_EQ(test::snapshot(f.out), f.before) << what;
        EXPECT_TRUE(test::velko_leftovers(f.out).empty()) << what;
      }
    }
  }
}

TEST(JobFailure, CancelDuringEveryRunOfEveryKind) {
  for (Kind k : {Kind::Trim, Kind::Split, Kind::SegmentJoin, Kind::CopyJoin, Kind::ExactJoin}) {
    for (int at = 1; at <= runs_of(k); ++at) {
      std::string what = fmt::format("{} run {}", kind_name(k), at);
      Folder f;
      auto tool = fake_ffmpeg(f.state, at, Mode::Hang);
      test::Cells c;
      std::optional<JobOutcome> outcome;
      std::thread job([&] {
        outcome =
            run_export_job(request_of(k, f.out), media::Tools{tool, tool}, c.cancel_tx, c.cancel_rx, c.rec.sink);
      });
      bool hung = test::eventually([&] { return fs::exists(f.state / "hanging"); });
      EXPECT_TRUE(hung) << what;
      // Scratch files exist while ffmpeg runs.
      if (hung && k != Kind::Split) {
        EXPECT_FALSE(test::velko_leftovers(f.out).empty()) << what;
      }
      EXPECT_TRUE(request_cancel(c.cancel_tx, CancelState::CancelRequested));
      job.join();
      EXPECT_EQ(outcome, JobOutcome::cancelled()) << what;
      EXPECT_EQ(f.runs(), at) << what << ": ffmpeg started again after the cancel";
      EXPECT_EQ(test::snapshot(f.out), f.before) << what;
      EXPECT_TRUE(test::velko_leftovers(f.out).empty()) << what;
    }
  }
}

TEST(JobFailure, CancelBeforeTheJobStartsNothing) {
  for (Kind k : {Kind::Trim, Kind::Split, Kind::SegmentJoin, Kind::CopyJoin, Kind::ExactJoin}) {
    Folder f;
    auto tool = fake_ffmpeg(f.state, 0, Mode::Fail);
    test::Cells c;
    request_cancel(c.cancel_tx, CancelState::CancelRequested);
    auto outcome = run_export_job(request_of(k, f.out), media::Tools{tool, tool}, c.cancel_tx, c.cancel_rx, c.rec.sink);
    EXPECT_EQ(outcome, JobOutcome::cancelled()) << kind_name(k);
    EXPECT_EQ(f.runs(), 0) << kind_name(k);
    EXPECT_EQ(test::snapshot(f.out), f.before) << kind_name(k);
  }
}

TEST(JobFailure, CancelAfterTheLastRunButBeforeTheCommitSavesNothing) {
  Folder f;
  auto scratch = make_scratch_name(f.out, f.out / "src.mp4", "mp4", NameSpec::cut());
  ASSERT_TRUE(scratch);
  test::write_file(scratch->path(), "finished");
  test::Cells c;
  request_cancel(c.cancel_tx, CancelState::CancelRequested);
  EXPECT_EQ(commit_and_save(std::move(scratch.value()), c.cancel_tx), JobOutcome::cancelled());
  EXPECT_EQ(test::snapshot(f.out), f.before);
}

TEST(JobFailure, CancelAfterTheCommitIsRefused) {
  Folder f;
  auto scratch = make_scratch_name(f.out, f.out / "src.mp4", "mp4", NameSpec::cut());
  ASSERT_TRUE(scratch);
  test::write_file(scratch->path(), "finished");
  test::Cells c;
  auto outcome = commit_and_save(std::move(scratch.value()), c.cancel_tx);
  EXPECT_FALSE(request_cancel(c.cancel_tx, CancelState::CancelRequested));
  ASSERT_TRUE(outcome.is<JobOutcome::Done>());
  EXPECT_EQ(outcome.get<JobOutcome::Done>()->path.filename(), "src_cut_02.mp4");
  EXPECT_EQ(test::read_file(outcome.get<JobOutcome::Done>()->path), "finished");
  EXPECT_EQ(test::read_file(f.out / "src_cut.mp4"), "precious src_cut.mp4");
}

TEST(JobFailure, OutputFolderThatCannotBeMade) {
  Folder f;
  test::Cells c;
  auto r = request_of(Kind::Trim, f.out);
  r.item.output_dir = f.out / "keep.txt" / "inside";
  auto tool = fake_ffmpeg(f.state, 0, Mode::Fail);
  auto outcome = run_export_job(r, media::Tools{tool, tool}, c.cancel_tx, c.cancel_rx, c.rec.sink);
  auto* failed = outcome.get<JobOutcome::Failed>();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message.rfind("Не удалось создать файл для экспорта. ", 0), 0u) << failed->message;
  r.split = SplitSpec{"", 1000};
  outcome = run_export_job(r, media::Tools{tool, tool}, c.cancel_tx, c.cancel_rx, c.rec.sink);
  failed = outcome.get<JobOutcome::Failed>();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message.rfind("Не удалось создать папку разделения. ", 0), 0u) << failed->message;
  EXPECT_EQ(f.runs(), 0);
  EXPECT_EQ(test::snapshot(f.out), f.before);
}

}  // namespace
}  // namespace velko::exporting

#endif  // _WIN32
