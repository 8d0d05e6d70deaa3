// Jobs whose ffmpeg misbehaves at each of its runs, or that are cancelled in
// between, or whose file steps fail: the job reports it, and the output folder
// is left as it was. The stand-in ffmpeg is the test child program, so this
// runs on every platform.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#ifdef _WIN32
#include <windows.h>
#endif

#include "export/job.hpp"
#include "export/queue.hpp"
#include "export/scratch.hpp"
#include "jobs_support.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "support/support.hpp"

namespace velko::exporting {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

enum class Kind { Trim, Split, SegmentJoin, CopyJoin, ExactJoin };
enum class Mode { Fail, Flood, NoFrames, Hang, Empty, Vanish };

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
    case Mode::Flood: return "flood";
    case Mode::NoFrames: return "noframes";
    case Mode::Hang: return "hang";
    case Mode::Empty: return "empty";
    case Mode::Vanish: return "vanish";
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
// small output and reports a frame (the child program's fake ffmpeg). Runs are
// counted in the state folder.
fs::path fake_ffmpeg(const fs::path& state, int at, Mode mode) {
  fs::path tool = state / test::child_exe().filename();
  // A link is much cheaper than a copy of the program; a copy where links fail.
  std::error_code ec;
  fs::create_hard_link(test::child_exe(), tool, ec);
  if (ec) fs::copy_file(test::child_exe(), tool, fs::copy_options::overwrite_existing);
  test::write_file(state / "fake-ffmpeg-plan.txt", fmt::format("{} {}\n", at, mode_name(mode)));
  return tool;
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
  const bool fails = m == Mode::Fail || m == Mode::Flood;
  switch (k) {
    case Kind::Trim:
      if (m == Mode::Empty) return "Не удалось сохранить результат. пустой файл";
      return fails ? failed : "В выбранный отрезок не попал ни один кадр видео.";
    case Kind::Split:
      if (m == Mode::Empty) return "FFmpeg создал пустую часть 1.";
      return fails ? failed : "В результат разделения не попал ни один кадр видео.";
    case Kind::ExactJoin:
      if (m == Mode::Empty) return "Не удалось сохранить результат. пустой файл";
      return fails ? failed : "В результат склейки не попал ни один кадр видео.";
    case Kind::SegmentJoin: {
      if (m == Mode::Empty) return "Не удалось сохранить результат. пустой файл";
      std::string msg = fails ? failed : "В выбранный отрезок не попал ни один кадр видео.";
      return last_run ? msg : fmt::format("Отрезок {}. {}", at, msg);
    }
    case Kind::CopyJoin:
      if (m == Mode::Empty) return "Не удалось сохранить результат. пустой файл";
      if (last_run) return fails ? failed : "В результат склейки не попал ни один кадр видео.";
      return fmt::format("Не удалось подготовить источник {}: {}", at,
                         fails ? failed : "В источнике не осталось ни одного кадра видео.");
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

// One test per kind, so that each stays short where starting a process is slow (Wine).
struct JobFailureOfKind : ::testing::TestWithParam<Kind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, JobFailureOfKind,
                         ::testing::Values(Kind::Trim, Kind::Split, Kind::SegmentJoin, Kind::CopyJoin,
                                           Kind::ExactJoin),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           std::string name = kind_name(info.param);
                           std::erase(name, ' ');
                           return name;
                         });

TEST_P(JobFailureOfKind, EveryRunFailsCleanly) {
  {
    const Kind k = GetParam();
    for (int at = 1; at <= runs_of(k); ++at) {
      for (Mode m : {Mode::Fail, Mode::Flood, Mode::NoFrames, Mode::Empty}) {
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

TEST_P(JobFailureOfKind, CancelDuringEveryRun) {
  {
    const Kind k = GetParam();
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

namespace velko::exporting {
namespace {

// While alive, the given step of every job fails or does not complete.
struct ScopedFault {
  explicit ScopedFault(StepFault f) { set_step_fault(std::move(f)); }
  ~ScopedFault() { set_step_fault(std::nullopt); }
};

TEST(JobFailure, FileStepsThatFailOrDoNotComplete) {
  const std::string os_error = platform::os_error_text(5);
  struct Case {
    Kind kind;
    JobStep step;
    bool interrupted;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Kind::Trim, JobStep::ScratchFile, false, "Не удалось создать файл для экспорта. " + os_error},
      {Kind::Trim, JobStep::ScratchFile, true, "Подготовка файла прервана."},
      {Kind::Trim, JobStep::SaveResult, false, "Не удалось сохранить результат. " + os_error},
      {Kind::Trim, JobStep::SaveResult, true, "Сохранение результата прервано."},
      {Kind::Split, JobStep::SplitFolder, false, "Не удалось создать папку разделения. " + os_error},
      {Kind::Split, JobStep::SplitFolder, true, "Подготовка разделения прервана."},
      {Kind::Split, JobStep::CollectParts, false, os_error},
      {Kind::Split, JobStep::CollectParts, true, "Проверка частей разделения прервана."},
      {Kind::Split, JobStep::SaveParts, false, os_error},
      {Kind::Split, JobStep::SaveParts, true, "Сохранение частей разделения прервано."},
      {Kind::SegmentJoin, JobStep::PartsFolder, false, "Не удалось подготовить папку частей. " + os_error},
      {Kind::SegmentJoin, JobStep::PartsFolder, true, "Подготовка частей прервана."},
      {Kind::SegmentJoin, JobStep::PartsManifest, false, "Не удалось записать список частей. " + os_error},
      {Kind::SegmentJoin, JobStep::SaveResult, false, "Не удалось сохранить результат. " + os_error},
      {Kind::CopyJoin, JobStep::JoinFolder, false, "Не удалось создать папку склейки. " + os_error},
      {Kind::CopyJoin, JobStep::JoinFolder, true, "Подготовка склейки прервана."},
      {Kind::CopyJoin, JobStep::JoinManifest, false, "Не удалось записать список склейки. " + os_error},
      {Kind::CopyJoin, JobStep::JoinManifest, true, "Подготовка списка склейки прервана."},
      {Kind::ExactJoin, JobStep::SaveResult, true, "Сохранение результата прервано."},
  };
  for (const auto& c : cases) {
    std::string what = fmt::format("{} step {} {}", kind_name(c.kind), static_cast<int>(c.step),
                                   c.interrupted ? "interrupted" : "error");
    Folder f;
    auto tool = fake_ffmpeg(f.state, 0, Mode::Fail);
    test::Cells cells;
    JobOutcome outcome;
    {
      ScopedFault fault(StepFault{c.step, c.interrupted, os_error});
      outcome = run_export_job(request_of(c.kind, f.out), media::Tools{tool, tool}, cells.cancel_tx,
                               cells.cancel_rx, cells.rec.sink);
    }
    EXPECT_EQ(outcome, JobOutcome::failed(c.expected)) << what;
    EXPECT_EQ(test::snapshot(f.out), f.before) << what;
    EXPECT_TRUE(test::velko_leftovers(f.out).empty()) << what;
  }
}

TEST(JobFailure, ResultGoneBeforeItIsSavedGivesTheSystemsError) {
  Folder f;
  auto tool = fake_ffmpeg(f.state, 1, Mode::Vanish);
  test::Cells c;
  auto outcome = run_export_job(request_of(Kind::Trim, f.out), media::Tools{tool, tool}, c.cancel_tx, c.cancel_rx,
                                c.rec.sink);
  auto* failed = outcome.get<JobOutcome::Failed>();
  ASSERT_TRUE(failed);
  const std::string prefix = "Не удалось сохранить результат. ";
  EXPECT_EQ(failed->message.rfind(prefix, 0), 0u) << failed->message;
  EXPECT_NE(failed->message.find("(os error "), std::string::npos) << failed->message;
  EXPECT_EQ(test::snapshot(f.out), f.before);
}

// The stand-in ffmpeg's pid once it hangs; 0 when the program running the
// export ended first or the limit passed.
std::uint64_t hanging_pid(const Folder& f, platform::Child* exporter = nullptr) {
  std::uint64_t pid = 0;
  test::eventually([&] {
    auto p = f.state / "hanging";
    if (fs::exists(p)) pid = std::strtoull(test::read_file(p).c_str(), nullptr, 10);
    return pid != 0 || (exporter && exporter->try_wait());
  }, std::chrono::milliseconds(60000));
  return pid;
}

// What the folders and the exporter show, for a failure message.
std::string what_happened(const Folder& f, platform::Child& exporter) {
  std::string s = "exporter: ";
  if (auto st = exporter.try_wait()) s += "ended, code " + std::to_string(st->code);
  else s += "running";
  std::error_code ec;
  for (const fs::path& dir : {f.state, f.out}) {
    s += "; " + platform::path_to_utf8(dir.filename()) + ":";
    for (const auto& e : fs::directory_iterator(dir, ec)) s += " " + platform::path_to_utf8(e.path().filename());
  }
  if (fs::exists(f.state / "count")) s += "; runs: " + test::read_file(f.state / "count");
  return s;
}

TEST(JobFailure, DroppingAQueueWithARunningJobStopsAndCleansIt) {
  Folder f;
  auto tool = fake_ffmpeg(f.state, 1, Mode::Hang);
  std::uint64_t pid = 0;
  {
    ExportQueue queue = new_export_queue(Repaint());
    enqueue_export_job(queue, media::Tools{tool, tool}, "running", request_of(Kind::SegmentJoin, f.out));
    enqueue_export_job(queue, media::Tools{tool, tool}, "running", request_of(Kind::CopyJoin, f.out));
    enqueue_export_job(queue, media::Tools{tool, tool}, "waiting", request_of(Kind::Trim, f.out));
    pid = hanging_pid(f);
    ASSERT_NE(pid, 0u);
    EXPECT_FALSE(test::velko_leftovers(f.out).empty());
  }
  // The queue is gone only after its jobs stopped ffmpeg and removed their files.
  EXPECT_TRUE(test::process_ended(pid));
  EXPECT_EQ(test::snapshot(f.out), f.before);
  EXPECT_TRUE(test::velko_leftovers(f.out).empty());
}

TEST(JobFailure, FfmpegEndsWhenTheProgramRunningTheExportDies) {
  Folder f;
  auto tool = fake_ffmpeg(f.state, 1, Mode::Hang);
  platform::Command c;
  c.program = test::child_exe();
  c.arg("export-trim").arg(platform::path_to_utf8(tool)).arg(platform::path_to_utf8(f.out));
  auto exporter = platform::Child::spawn(c);
  ASSERT_TRUE(exporter) << exporter.error();
  const std::uint64_t pid = hanging_pid(f, &*exporter);
  ASSERT_NE(pid, 0u) << what_happened(f, *exporter);
  EXPECT_FALSE(test::process_ended(pid));
  // The exporter dies without any clean-up of its own; only the tie to its
  // tools can end them.
  exporter->kill();
  exporter->wait();
  EXPECT_TRUE(test::eventually([&] { return test::process_ended(pid); }, std::chrono::milliseconds(20000)))
      << "ffmpeg outlived the program that started it";
}

#ifdef _WIN32
// A file held open without delete sharing, as a virus scanner or the indexer does.
struct HeldFile {
  explicit HeldFile(const fs::path& p) {
    test::write_file(p, "held");
    h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ~HeldFile() { release(); }
  void release() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
  HANDLE h = INVALID_HANDLE_VALUE;
};

struct ScopedWait {
  explicit ScopedWait(RemovalWait w) { set_removal_wait(std::move(w)); }
  ~ScopedWait() { set_removal_wait(nullptr); }
};

TEST(Leftovers, AFolderHeldForAMomentIsRemovedOnALaterTry) {
  Folder f;
  auto made = make_parts_folder(f.out);
  ASSERT_TRUE(made);
  HeldFile held(made->path() / "part-000001.mp4");
  ASSERT_NE(held.h, INVALID_HANDLE_VALUE);
  int waits = 0;
  ScopedWait wait([&](std::chrono::milliseconds) {
    if (++waits == 2) held.release();
  });
  LeftoverLog log;
  made->remove();
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(log.text(), "");
  EXPECT_TRUE(test::velko_leftovers(f.out).empty());
}

TEST(Leftovers, WhatStaysIsReportedWithTheJobsFinalStatus) {
  Folder f;
  std::optional<HeldFile> held;
  int waits = 0;
  ScopedWait wait([&](std::chrono::milliseconds) { ++waits; });
  ExportQueue queue = new_export_queue(Repaint());
  queue.runner = [&](ExportRequest, media::Tools, const CancelSender&, const CancelReceiver&, const StatusSink&) {
    auto made = make_parts_folder(f.out);
    if (!made) return JobOutcome::failed(made.error());
    held.emplace(made->path() / "part-000001.mp4");
    return JobOutcome::done(f.out / "result.mp4");
  };
  auto id = enqueue_export_job(queue, media::Tools{}, "held", request_of(Kind::Trim, f.out));
  auto status = queue.find(id)->handles->status.wait_for([](const JobStatus& s) { return s.is_final(); });
  ASSERT_TRUE(status);
  auto* done = status->get<JobStatus::Done>();
  ASSERT_TRUE(done);
  EXPECT_EQ(waits, static_cast<int>(std::size(kRemovalWaits)));
  EXPECT_EQ(done->warning.rfind("Не удалось удалить временную папку ", 0), 0u) << done->warning;
  EXPECT_NE(done->warning.find(".velko-parts-"), std::string::npos) << done->warning;
  shutdown_export_queue(queue);
  held.reset();
  for (auto& p : test::velko_leftovers(f.out)) remove_patiently(platform::path_from_utf8(p), true);
}
#endif

}  // namespace
}  // namespace velko::exporting
