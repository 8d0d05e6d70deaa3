// Jobs whose ffmpeg misbehaves at each of its runs, or that are cancelled in
// between, or whose file steps fail: the job reports it, and the output folder
// is left as it was. The stand-in ffmpeg is the test child program, so this
// runs on every platform.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#endif

#include "export/job.hpp"
#include "export/process.hpp"
#include "export/queue.hpp"
#include "export/scratch.hpp"
#include "jobs_support.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "support/stall_time.hpp"
#include "support/support.hpp"

namespace velko::exporting {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

enum class Kind { Trim, Split, SegmentJoin, CopyJoin, ExactJoin };
enum class Mode { Fail, Flood, NoFrames, Hang, Empty, Vanish, Repeat, Steady, Grow, Spin, HangDir };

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

constexpr Kind kKinds[] = {Kind::Trim, Kind::Split, Kind::SegmentJoin, Kind::CopyJoin, Kind::ExactJoin};

// A test's name from its kind: letters only.
std::string kind_param_name(const ::testing::TestParamInfo<Kind>& info) {
  std::string name = kind_name(info.param);
  std::erase(name, ' ');
  return name;
}

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::Fail: return "fail";
    case Mode::Flood: return "flood";
    case Mode::NoFrames: return "noframes";
    case Mode::Hang: return "hang";
    case Mode::Empty: return "empty";
    case Mode::Vanish: return "vanish";
    case Mode::Repeat: return "repeat";
    case Mode::Steady: return "steady";
    case Mode::Grow: return "grow";
    case Mode::Spin: return "spin";
    case Mode::HangDir: return "hang-dir";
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

// A stand-in ffmpeg: its run number `at` (and the `times` - 1 after it)
// misbehaves, every other run writes a small output and reports a frame (the
// child program's fake ffmpeg). Runs are counted in the state folder.
fs::path fake_ffmpeg(const fs::path& state, int at, Mode mode, int times = 1) {
  fs::path tool = state / test::child_exe().filename();
  // A link is much cheaper than a copy of the program; a copy where links fail.
  std::error_code ec;
  fs::create_hard_link(test::child_exe(), tool, ec);
  if (ec) fs::copy_file(test::child_exe(), tool, fs::copy_options::overwrite_existing);
  test::write_file(state / "fake-ffmpeg-plan.txt", fmt::format("{} {} {}\n", at, mode_name(mode), times));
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

INSTANTIATE_TEST_SUITE_P(Kinds, JobFailureOfKind, ::testing::ValuesIn(kKinds), kind_param_name);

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
      EXPECT_TRUE(hung) << what << ": the hanging stand-in never started; runs " << f.runs();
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

// The stand-in ffmpeg's mark once it hangs; an empty one when the program
// running the export ended first or the limit passed.
test::ProcessMark hanging_pid(const Folder& f, platform::Child* exporter = nullptr) {
  test::ProcessMark pid;
  test::eventually([&] {
    auto p = f.state / "hanging";
    if (fs::exists(p)) pid = test::parse_process_mark(test::read_file(p));
    return pid.pid != 0 || (exporter && exporter->try_wait());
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
  test::ProcessMark pid;
  {
    ExportQueue queue = new_export_queue(Repaint());
    enqueue_export_job(queue, media::Tools{tool, tool}, "running", request_of(Kind::SegmentJoin, f.out));
    enqueue_export_job(queue, media::Tools{tool, tool}, "running", request_of(Kind::CopyJoin, f.out));
    enqueue_export_job(queue, media::Tools{tool, tool}, "waiting", request_of(Kind::Trim, f.out));
    pid = hanging_pid(f);
    ASSERT_NE(pid.pid, 0u);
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
  const test::ProcessMark pid = hanging_pid(f, &*exporter);
  ASSERT_NE(pid.pid, 0u) << what_happened(f, *exporter);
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

namespace velko::exporting {
namespace {

// ---- runs that stall ----

using FakeClock = test::FakeStallClock;

// Moves the clock, then waits until the run's watch has looked at the new
// time (it went to sleep twice since) or the run's ffmpeg `pid` is gone.
bool advance_seen(FakeClock& clock, std::chrono::steady_clock::duration d, const test::ProcessMark& pid) {
  const int before = clock.naps();
  clock.advance(d);
  return test::eventually([&] { return clock.naps() >= before + 2 || test::process_ended(pid); },
                          std::chrono::milliseconds(60000));
}

// While alive, ffmpeg runs keep the product's stall time, each on the fake
// clock installed when it starts, so that moving one clock reaches one run.
struct FakeStallClocks {
  FakeStallClocks() { next(); }
  ~FakeStallClocks() { set_stall_rule(std::nullopt); }
  // The clock of the runs (and pauses) that start from now on.
  std::shared_ptr<FakeClock> next(std::chrono::steady_clock::duration pause = {},
                                  std::chrono::nanoseconds idle_processor = kIdleProcessorTime,
                                  decltype(StallRule::processor_seen) processor_seen = {}) {
    current = std::make_shared<FakeClock>();
    set_stall_rule(StallRule{kStallTime, pause, current, kIdleStallTime, idle_processor, std::move(processor_seen)});
    return current;
  }
  std::shared_ptr<FakeClock> current;
};

// The stand-in in "hanging" once it is another than `previous` (which may have
// had the same id); an empty mark when none came.
test::ProcessMark hanging_after(const Folder& f, const test::ProcessMark& previous) {
  test::ProcessMark pid;
  test::eventually([&] {
    auto p = f.state / "hanging";
    if (fs::exists(p)) pid = test::parse_process_mark(test::read_file(p));
    return pid.pid != 0 && pid != previous;
  }, std::chrono::milliseconds(60000));
  return pid != previous ? pid : test::ProcessMark{};
}

// Moves the stalled run's clock past the stall time (`step`) until its ffmpeg is
// gone; the number of steps it took, 0 when it did not go.
int stall_in_steps(FakeClock& clock, const test::ProcessMark& pid, std::chrono::steady_clock::duration step) {
  for (int steps = 1; steps <= 100; ++steps) {
    if (!advance_seen(clock, step, pid)) return 0;
    // A watch that stopped ffmpeg sleeps no more; one that did not sleeps again.
    const int naps = clock.naps();
    if (!test::eventually([&] { return clock.naps() > naps || test::process_ended(pid); },
                          std::chrono::milliseconds(60000)))
      return 0;
    if (test::process_ended(pid)) return steps;
  }
  return 0;
}

bool stall(FakeClock& clock, const test::ProcessMark& pid) {
  return stall_in_steps(clock, pid, kStallTime + std::chrono::milliseconds(1)) > 0;
}

bool every_ffmpeg_ended(const Folder& f) {
  std::istringstream pids(test::read_file(f.state / "pids"));
  for (std::string line; std::getline(pids, line);)
    if (!line.empty() && !test::process_ended(test::parse_process_mark(line))) return false;
  return true;
}

bool retry_shown(test::Cells& c) {
  for (const auto& s : c.rec.log->all())
    if (auto* r = s.get<JobStatus::Running>(); r && r->note == kStallRetryNote) return true;
  return false;
}

// A job on a thread of its own, with the warnings it reports.
struct RunningJob {
  RunningJob(ExportRequest r, fs::path tool)
      : thread([this, r = std::move(r), tool = std::move(tool)] {
          LeftoverLog log;
          auto o = run_export_job(r, media::Tools{tool, tool}, cells.cancel_tx, cells.cancel_rx, cells.rec.sink);
          warnings = log.text();
          outcome = std::move(o);
        }) {}
  ~RunningJob() {
    if (thread.joinable()) {
      request_cancel(cells.cancel_tx, CancelState::CancelRequested);
      thread.join();
    }
  }
  JobOutcome finish() {
    thread.join();
    return *outcome;
  }
  test::Cells cells;
  std::optional<JobOutcome> outcome;
  std::string warnings;
  std::thread thread;
};

const std::string kFirstStall = "FFmpeg не продвигался 10 мин и был остановлен; этап экспорта запущен заново.";
const std::string kSecondStall = "FFmpeg снова не продвигался 10 мин и был остановлен; экспорт прерван.";

std::string expected_stall_failure(Kind k, int at) {
  const std::string msg = stall_failure_text(Stillness{kStallTime, false});
  EXPECT_EQ(msg,
            "FFmpeg дважды завис на одном этапе экспорта: 10 мин без продвижения. Экспорт остановлен. "
            "Попробуйте другую сборку FFmpeg.");
  if (k == Kind::SegmentJoin && at < runs_of(k)) return fmt::format("Отрезок {}. {}", at, msg);
  if (k == Kind::CopyJoin && at < runs_of(k)) return fmt::format("Не удалось подготовить источник {}: {}", at, msg);
  return msg;
}

struct JobStallOfKind : ::testing::TestWithParam<Kind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, JobStallOfKind, ::testing::ValuesIn(kKinds), kind_param_name);

// ffmpeg repeating one progress block for ever, or falling silent, at any run
// of any kind: killed, tried once more from the start, and a second stall
// fails the job with nothing left behind.
TEST_P(JobStallOfKind, ASecondStallOfTheSameRunFailsTheJob) {
  const Kind k = GetParam();
  for (int at = 1; at <= runs_of(k); ++at) {
    for (Mode m : {Mode::Repeat, Mode::Hang}) {
      const std::string what = fmt::format("{} run {} {}", kind_name(k), at, mode_name(m));
      Folder f;
      auto tool = fake_ffmpeg(f.state, at, m, 2);
      FakeStallClocks clocks;
      auto first = clocks.current;
      RunningJob job(request_of(k, f.out), tool);
      const auto p1 = hanging_after(f, {});
      ASSERT_NE(p1.pid, 0u) << what;
      auto second = clocks.next();
      EXPECT_TRUE(stall(*first, p1)) << what;
      const auto p2 = hanging_after(f, p1);
      ASSERT_NE(p2.pid, 0u) << what << ": not tried again";
      clocks.next();
      EXPECT_TRUE(stall(*second, p2)) << what;
      EXPECT_EQ(job.finish(), JobOutcome::failed(expected_stall_failure(k, at))) << what;
      EXPECT_EQ(job.warnings, kFirstStall + "\n" + kSecondStall) << what;
      EXPECT_TRUE(retry_shown(job.cells)) << what;
      EXPECT_EQ(f.runs(), at + 1) << what;
      EXPECT_EQ(test::snapshot(f.out), f.before) << what;
      EXPECT_TRUE(test::velko_leftovers(f.out).empty()) << what;
      EXPECT_TRUE(every_ffmpeg_ended(f)) << what;
    }
  }
}

// One stall: the run is tried again from nothing and the job ends as usual.
// What the stalled run wrote is gone (a split's surplus part included).
TEST_P(JobStallOfKind, OneStallIsTriedAgainFromTheStart) {
  const Kind k = GetParam();
  for (int at : {1, runs_of(k)}) {
    const std::string what = fmt::format("{} run {}", kind_name(k), at);
    Folder f;
    auto tool = fake_ffmpeg(f.state, at, Mode::Repeat);
    FakeStallClocks clocks;
    auto first = clocks.current;
    RunningJob job(request_of(k, f.out), tool);
    const auto p1 = hanging_after(f, {});
    ASSERT_NE(p1.pid, 0u) << what;
    clocks.next();
    EXPECT_TRUE(stall(*first, p1)) << what;
    const JobOutcome outcome = job.finish();
    ASSERT_TRUE(outcome.is<JobOutcome::Done>()) << what << ": " << testing::PrintToString(outcome);
    EXPECT_EQ(job.warnings, kFirstStall) << what;
    EXPECT_TRUE(retry_shown(job.cells)) << what;
    EXPECT_EQ(f.runs(), runs_of(k) + 1) << what;
    // The stalled run is tried again decoding on one thread; the other runs
    // decode as ffmpeg chooses.
    const auto runs = stand_in_runs(f.state);
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(runs_of(k) + 1)) << what;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (static_cast<int>(i) == at) {
        EXPECT_EQ(runs[i], decoding_on_one_thread(runs[i - 1])) << what << ": the retry";
      } else {
        EXPECT_EQ(std::count(runs[i].begin(), runs[i].end(), "-threads"), 0) << what << ": run " << i + 1;
        EXPECT_NE(std::count(runs[i].begin(), runs[i].end(), "-i"), 0) << what << ": run " << i + 1;
      }
    }
    auto after = test::snapshot(f.out);
    std::vector<std::string> made;
    for (const auto& [name, bytes] : after)
      if (!f.before.count(name)) {
        made.push_back(name);
        EXPECT_EQ(bytes, "data") << what << ": " << name;
      }
    EXPECT_EQ(made.size(), k == Kind::Split ? 2u : 1u) << what;
    EXPECT_TRUE(test::velko_leftovers(f.out).empty()) << what;
    EXPECT_TRUE(every_ffmpeg_ended(f)) << what;
  }
}

// A cancel while the stalled run still runs, in the pause before the retry,
// and during the retry: the job ends Cancelled at once, no ffmpeg is started
// after it, and nothing is left.
TEST_P(JobStallOfKind, CancelAroundTheRetry) {
  const Kind k = GetParam();
  enum When { StalledRun, Pause, Retry };
  for (When when : {StalledRun, Pause, Retry}) {
    const std::string what = fmt::format("{} {}", kind_name(k), static_cast<int>(when));
    Folder f;
    auto tool = fake_ffmpeg(f.state, 1, Mode::Hang, 2);
    FakeStallClocks clocks;
    auto first = clocks.current;
    RunningJob job(request_of(k, f.out), tool);
    const auto p1 = hanging_after(f, {});
    ASSERT_NE(p1.pid, 0u) << what;
    if (when != StalledRun) {
      // The pause before the retry lasts until the test moves its clock, which it never does.
      clocks.next(when == Pause ? std::chrono::hours(1) : std::chrono::hours(0));
      EXPECT_TRUE(stall(*first, p1)) << what;
      if (when == Pause) {
        EXPECT_TRUE(test::eventually([&] { return retry_shown(job.cells); })) << what;
      } else {
        EXPECT_NE(hanging_after(f, p1).pid, 0u) << what;
      }
    }
    EXPECT_TRUE(request_cancel(job.cells.cancel_tx, CancelState::CancelRequested)) << what;
    EXPECT_EQ(job.finish(), JobOutcome::cancelled()) << what;
    EXPECT_EQ(f.runs(), when == Retry ? 2 : 1) << what;
    EXPECT_EQ(test::snapshot(f.out), f.before) << what;
    EXPECT_TRUE(test::velko_leftovers(f.out).empty()) << what;
    EXPECT_TRUE(every_ffmpeg_ended(f)) << what;
  }
}

// Progress that changes just inside the short stall time each time, with
// ffmpeg idle in between, is never stopped.
TEST(JobStall, SlowButSteadyProgressIsNeverStopped) {
  Folder f;
  auto tool = fake_ffmpeg(f.state, 1, Mode::Steady);
  FakeStallClocks clocks;
  auto clock = clocks.current;
  RunningJob job(request_of(Kind::Trim, f.out), tool);
  for (int k = 1; k <= 3; ++k) {
    // Block k has been read (its fraction is published) before the clock moves.
    const float fraction = 0.1f * static_cast<float>(k) - 0.001f;
    ASSERT_TRUE(test::eventually([&] {
      for (const auto& s : job.cells.rec.log->all())
        if (auto* r = s.get<JobStatus::Running>(); r && r->progress >= fraction) return true;
      return false;
    }, std::chrono::milliseconds(60000))) << "block " << k;
    clock->advance(kIdleStallTime - std::chrono::milliseconds(1));
    if (k < 3) test::write_file(f.state / fmt::format("go-{}", k), "");
  }
  const JobOutcome outcome = job.finish();
  EXPECT_TRUE(outcome.is<JobOutcome::Done>()) << testing::PrintToString(outcome);
  EXPECT_EQ(f.runs(), 1);
  EXPECT_EQ(job.warnings, "");
  EXPECT_FALSE(retry_shown(job.cells));
}

// Progress blocks that stand still while the output keeps growing just inside
// the short stall time, ffmpeg idle in between: the run is at work (as in the
// last pass that moves an MP4's index, or a slow folder) and not stopped.
// Growth before the watch first looks counts too.
TEST(JobStall, AGrowingOutputCountsAsProgress) {
  Folder f;
  auto tool = fake_ffmpeg(f.state, 1, Mode::Grow);
  FakeStallClocks clocks;
  auto clock = clocks.current;
  RunningJob job(request_of(Kind::Trim, f.out), tool);
  const auto pid = hanging_after(f, {});
  ASSERT_NE(pid.pid, 0u);
  for (int k = 1; k <= 3; ++k) {
    test::write_file(f.state / fmt::format("go-{}", k), "");
    ASSERT_TRUE(test::eventually([&] { return fs::exists(f.state / fmt::format("grown-{}", k)); },
                                 std::chrono::milliseconds(60000)))
        << "growth " << k << ": runs " << f.runs() << ", stand-in ended " << test::process_ended(pid);
    clock->advance(kIdleStallTime - std::chrono::milliseconds(1));
  }
  const JobOutcome outcome = job.finish();
  EXPECT_TRUE(outcome.is<JobOutcome::Done>()) << testing::PrintToString(outcome);
  EXPECT_EQ(f.runs(), 1);
  EXPECT_EQ(job.warnings, "");
}

const std::string kFirstIdleStall =
    "FFmpeg не продвигался 25 с, не загружая процессор, и был остановлен; этап экспорта запущен заново.";
const std::string kSecondIdleStall =
    "FFmpeg снова не продвигался 25 с, не загружая процессор, и был остановлен; экспорт прерван.";

// ffmpeg standing still without processor work, silent or repeating its last
// block (as the deadlocked ffmpeg does): stopped after the short stall time,
// tried again, and the job ends as usual.
TEST(JobStall, AnIdleStandStillIsTriedAgainAfterTheShortTime) {
  EXPECT_EQ(stall_warning_text(Stillness{kIdleStallTime, true}, false, true), kFirstIdleStall);
  for (Mode m : {Mode::Hang, Mode::Repeat}) {
    Folder f;
    auto tool = fake_ffmpeg(f.state, 1, m);
    FakeStallClocks clocks;
    auto first = clocks.current;
    RunningJob job(request_of(Kind::Trim, f.out), tool);
    const auto p1 = hanging_after(f, {});
    ASSERT_NE(p1.pid, 0u) << mode_name(m);
    clocks.next();
    // The first look may still see the work of ffmpeg's start.
    const int steps = stall_in_steps(*first, p1, kIdleStallTime + std::chrono::milliseconds(1));
    EXPECT_GE(steps, 1) << mode_name(m);
    EXPECT_LT(steps * (kIdleStallTime + std::chrono::milliseconds(1)), kStallTime) << mode_name(m);
    const JobOutcome outcome = job.finish();
    EXPECT_TRUE(outcome.is<JobOutcome::Done>()) << mode_name(m) << ": " << testing::PrintToString(outcome);
    EXPECT_EQ(job.warnings, kFirstIdleStall) << mode_name(m);
    EXPECT_EQ(f.runs(), 2) << mode_name(m);
    EXPECT_TRUE(every_ffmpeg_ended(f)) << mode_name(m);
  }
}

// The processor time the spinning stand-in has reported, in ms; 0 before its
// first report.
long long reported_cpu(const Folder& f) {
  const auto p = f.state / "cpu";
  // The stand-in rewrites the file, which is empty for a moment each time.
  for (int tries = 0; tries < 1000 && fs::exists(p); ++tries) {
    const std::string text = test::read_file(p);
    if (!text.empty()) return std::atoll(text.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// ffmpeg that keeps a processor busy without any progress is left alone until
// the long rule; then it is stopped and tried again like any stall. Also when
// the processor count goes back meanwhile, as it does under Wine when a thread
// ends (only live threads are counted there).
TEST(JobStall, AStandStillThatKeepsAProcessorBusyWaitsForTheLongRule) {
  struct Case {
    const char* name;
    int drop_at;  // the look before which the count loses 10 s; 0: never
  };
  for (const Case c : {Case{"a steady count", 0}, Case{"a count that goes back", 3}}) {
    SCOPED_TRACE(c.name);
    Folder f;
    auto tool = fake_ffmpeg(f.state, 1, Mode::Spin);
    FakeStallClocks clocks;
    std::atomic<int> looks_moved{0};
    const auto seen = [&](std::optional<std::chrono::nanoseconds> used) -> std::optional<std::chrono::nanoseconds> {
      if (!used || c.drop_at == 0 || looks_moved >= c.drop_at) return used;
      return *used + std::chrono::seconds(10);
    };
    // A smaller idle amount keeps the test short; the rule is the same.
    const auto idle_processor = std::chrono::milliseconds(60);
    auto first = clocks.next({}, idle_processor, seen);
    RunningJob job(request_of(Kind::Trim, f.out), tool);
    const auto p1 = hanging_after(f, {});
    ASSERT_NE(p1.pid, 0u);
    clocks.next();
    // Steps just inside the short time, each followed by more than the idle
    // amount of processor work: whenever the watch looks, it has seen work
    // within the short time.
    const auto step = kIdleStallTime - std::chrono::milliseconds(1);
    // What the stand-in reports lags its count by up to 10 ms, and the watch
    // reads a count kept in clock ticks (10 ms; 15.6 ms on Windows) at each
    // end: the margin keeps every step's work above the idle amount as the
    // watch sees it.
    const long long enough = idle_processor.count() + 100;
    std::chrono::steady_clock::duration moved{};
    while (moved + step < kStallTime) {
      ++looks_moved;
      ASSERT_TRUE(advance_seen(*first, step, p1));
      moved += step;
      const long long from = reported_cpu(f);
      long long now = from;
      test::eventually([&] {
        now = reported_cpu(f);
        return now >= from + enough || test::process_ended(p1);
      }, std::chrono::milliseconds(120000));
      // Stopped, or never given the processor: each says how it stood.
      if (test::process_ended(p1)) {
        const JobOutcome early = job.finish();
        FAIL() << "stopped after " << stall_time_text(moved) << " at work; runs " << f.runs() << ", the job "
               << testing::PrintToString(early) << ", warnings \"" << job.warnings << "\"";
      }
      ASSERT_GE(now, from + enough) << "the stand-in did not spin after " << stall_time_text(moved);
    }
    EXPECT_TRUE(stall(*first, p1));
    const JobOutcome outcome = job.finish();
    EXPECT_TRUE(outcome.is<JobOutcome::Done>()) << testing::PrintToString(outcome);
    EXPECT_EQ(job.warnings, kFirstStall);
    EXPECT_EQ(f.runs(), 2);
    EXPECT_TRUE(every_ffmpeg_ended(f));
  }
}

// Each stall reaches the job's status the moment it happens, with the Running
// status, before the job's end, and in order.
TEST(JobStall, EachStallIsPublishedWhenItHappens) {
  Folder f;
  auto tool = fake_ffmpeg(f.state, 1, Mode::Hang, 2);
  FakeStallClocks clocks;
  auto first = clocks.current;
  test::Cells cells;
  PendingJob pending;
  pending.request = request_of(Kind::Trim, f.out);
  pending.tools = media::Tools{tool, tool};
  pending.cancel_writer = cells.cancel_tx;
  pending.cancel_reader = cells.cancel_rx;
  pending.sink = cells.rec.sink;
  pending.runner = run_export_job;
  std::thread task([&] { run_queued_job(pending); });
  const auto step = kIdleStallTime + std::chrono::milliseconds(1);
  const auto p1 = hanging_after(f, {});
  ASSERT_NE(p1.pid, 0u);
  auto second = clocks.next();
  EXPECT_GT(stall_in_steps(*first, p1, step), 0);
  // Told while the retry is still to come.
  auto warned = [&](const std::string& text) {
    for (const auto& s : cells.rec.log->all())
      if (auto* r = s.get<JobStatus::Running>(); r && r->warning == text) return true;
    return false;
  };
  EXPECT_TRUE(test::eventually([&] { return warned(kFirstIdleStall); }));
  const auto p2 = hanging_after(f, p1);
  ASSERT_NE(p2.pid, 0u);
  clocks.next();
  const auto second_from = std::chrono::steady_clock::now();
  const int second_steps = stall_in_steps(*second, p2, step);
  EXPECT_GT(second_steps, 0);
  const auto second_took = std::chrono::steady_clock::now() - second_from;
  task.join();
  const auto all = cells.rec.log->all();
  // What the job published and what its stand-ins did, should the end not be the one expected.
  const std::string seen = fmt::format(
      "runs {}; the second stall took {} steps, {} ms; a stand-in gave up by itself: {}; statuses published:\n{}",
      f.runs(), second_steps, std::chrono::duration_cast<std::chrono::milliseconds>(second_took).count(),
      fs::exists(f.state / "gave-up"), test::statuses_text(all));
  ASSERT_FALSE(all.empty());
  const auto* failed = all.back().get<JobStatus::Failed>();
  ASSERT_TRUE(failed) << seen;
  EXPECT_EQ(failed->message, stall_failure_text(Stillness{kIdleStallTime, true})) << seen;
  EXPECT_EQ(failed->warning, kFirstIdleStall + "\n" + kSecondIdleStall) << seen;
  // Both were published running, the first before the second.
  std::size_t at_first = all.size(), at_both = all.size();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (auto* r = all[i].get<JobStatus::Running>()) {
      if (r->warning == kFirstIdleStall && at_first == all.size()) at_first = i;
      if (r->warning == failed->warning && at_both == all.size()) at_both = i;
    }
  EXPECT_LT(at_first, at_both) << seen;
  EXPECT_LT(at_both, all.size() - 1) << seen;
  EXPECT_EQ(f.runs(), 2);
  EXPECT_TRUE(every_ffmpeg_ended(f));
}

// One stall whose output cannot be cleared: no retry, and the job's failure
// says that ffmpeg stalled once and why the step was not started again.
TEST(JobStall, OneStallWhoseOutputStaysFailsSayingSo) {
  EXPECT_EQ(stall_uncleared_text(Stillness{kIdleStallTime, true}),
            "FFmpeg завис на этапе экспорта: 25 с без продвижения и без работы процессора. Записанное им не удалось "
            "удалить, поэтому этап не запущен заново. Экспорт остановлен.");
  set_removal_wait([](std::chrono::milliseconds) {});
  {
    Folder f;
    auto tool = fake_ffmpeg(f.state, 1, Mode::HangDir);
    FakeStallClocks clocks;
    auto first = clocks.current;
    RunningJob job(request_of(Kind::Trim, f.out), tool);
    const auto p1 = hanging_after(f, {});
    ASSERT_NE(p1.pid, 0u);
    clocks.next();
    EXPECT_GT(stall_in_steps(*first, p1, kIdleStallTime + std::chrono::milliseconds(1)), 0);
    EXPECT_EQ(job.finish(), JobOutcome::failed(stall_uncleared_text(Stillness{kIdleStallTime, true})));
    // The cause first: the stall, then what it left that could not be removed.
    EXPECT_EQ(job.warnings.rfind("FFmpeg не продвигался 25 с, не загружая процессор, и был остановлен.\n"
                                 "Не удалось удалить временный файл ",
                                 0),
              0u)
        << job.warnings;
    EXPECT_EQ(f.runs(), 1);
    EXPECT_TRUE(every_ffmpeg_ended(f));
    for (const auto& p : test::velko_leftovers(f.out)) fs::remove_all(f.out / platform::path_from_utf8(p));
  }
  set_removal_wait(nullptr);
}

}  // namespace
}  // namespace velko::exporting
