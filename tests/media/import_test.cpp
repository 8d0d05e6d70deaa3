/*
 * Tests the import stage. inspect_import_file checks one path before any probe, and
 * platform::check_path_for_import gives a path's canonical form. ImportWorker runs
 * run_import_worker on its own thread: it takes ImportBatch values through send and answers on
 * events() with one Probed or Failed event per path, in order, then one BatchDone per batch. A
 * suite-wide temporary directory holds the inputs, and clip() makes one real video there on first
 * use. Other tests cover a worker without tools, a probe program that cannot start or hangs, a
 * channel closing from either end, a Repaint that throws, and the batch container's storage.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/windows_path.hpp"
#include "media/import.hpp"
#include "platform/os.hpp"
#include "support/alloc_count.hpp"
#include "support/support.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace velko;
using namespace velko::media;
namespace fs = std::filesystem;

namespace {

// The message for a path that is a folder, an empty file or not a regular file; the inspect and
// batch tests compare against it exactly.
const std::string kNotAVideo = "Выберите непустой видеофайл.";

// A readable form of one event for comparisons.
std::string describe(const ImportEvent& ev) {
  // Probed shows both the requested path and the one the probe settled on, which differ for links
  // and relative paths. Failed shows the message, and anything else counts as BatchDone.
  if (auto* p = std::get_if<ImportEvent::Probed>(&ev.value))
    return "Probed " + platform::path_to_utf8(p->requested) + " -> " + platform::path_to_utf8(p->info.path);
  if (auto* f = std::get_if<ImportEvent::Failed>(&ev.value))
    return "Failed " + platform::path_to_utf8(f->requested) + ": " + f->message;
  return "BatchDone";
}

// Collects up to n events under a single 60-second deadline for the whole call. It stops early if
// the channel closes or time runs out, so callers check the count.
std::vector<ImportEvent> take(Receiver<ImportEvent>& rx, std::size_t n) {
  std::vector<ImportEvent> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (out.size() < n) {
    auto ev = rx.recv_until(deadline);
    if (!ev) break;
    out.push_back(std::move(*ev));
  }
  return out;
}

// dir_ lives for the whole suite, so files written by one test, the generated clip among them,
// remain for later tests.
class Import : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = std::make_unique<test::TempDir>(); }
  static void TearDownTestSuite() { dir_.reset(); }

  // A small clip, made once per test program.
  static fs::path clip() {
    // The clip is made only if missing, so each later call reuses it. A failed ffmpeg run is
    // reported, but the path is still returned.
    const fs::path p = *dir_ / "clip.mp4";
    if (!fs::exists(p)) {
      std::string err;
      EXPECT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.5", "-c:v",
                                    "libopenh264", "-g", "5", platform::path_to_utf8(p)},
                                   &err))
          << err;
    }
    return p;
  }
  // Wraps the test tool paths as ImportWorker's first argument, which also accepts nullopt.
  static std::optional<Tools> tools() { return Tools{test::ffmpeg_exe(), test::ffprobe_exe()}; }

  static inline std::unique_ptr<test::TempDir> dir_;
};

// A missing file fails with the open-file lead and an OS error code. A folder and a zero-byte file
// both get kNotAVideo. Any non-empty regular file passes whatever its content, and its size and
// absolute canonical path are reported.
TEST_F(Import, InspectChecks) {
  const fs::path& d = dir_->path();
  fs::create_directories(d / "folder");
  test::write_file(d / "empty.mp4", "");
  test::write_file(d / "data.bin", "abc");

  auto missing = inspect_import_file(d / "missing.mp4");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Не удалось открыть файл. ")) << missing.error();
  EXPECT_NE(missing.error().find("(os error "), std::string::npos) << missing.error();

  for (const char* name : {"folder", "empty.mp4"}) {
    auto r = inspect_import_file(d / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), kNotAVideo) << name;
  }

  auto ok = inspect_import_file(d / "data.bin");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size_bytes, 3u);
  EXPECT_TRUE(ok->canonical.is_absolute());
  EXPECT_EQ(ok->canonical.filename(), fs::path("data.bin"));
}

#ifndef _WIN32
// A file link, a path through a directory link and a path with . and .. all resolve to the same
// canonical file. A dangling link fails like a missing file, while a FIFO and a link to a
// directory are rejected as not a video.
TEST_F(Import, InspectResolvesLinks) {
  const fs::path& d = dir_->path();
  fs::create_directories(d / "real");
  test::write_file(d / "real" / "клип с пробелами.mp4", "12345");
  fs::create_symlink(d / "real" / "клип с пробелами.mp4", d / "link.mp4");
  fs::create_directory_symlink(d / "real", d / "dirlink");
  fs::create_symlink(d / "nowhere.mp4", d / "dangling.mp4");
  ASSERT_EQ(::mkfifo((d / "pipe.mp4").c_str(), 0600), 0);

  for (const fs::path& p : {d / "link.mp4", d / "dirlink" / "клип с пробелами.mp4",
                            d / "real" / ".." / "real" / "." / "клип с пробелами.mp4"}) {
    auto r = inspect_import_file(p);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->canonical, d / "real" / "клип с пробелами.mp4");
    EXPECT_EQ(r->size_bytes, 5u);
  }
  auto dangling = inspect_import_file(d / "dangling.mp4");
  ASSERT_FALSE(dangling);
  EXPECT_TRUE(dangling.error().starts_with("Не удалось открыть файл. ")) << dangling.error();
  auto fifo = inspect_import_file(d / "pipe.mp4");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), kNotAVideo);
  auto dir_link = inspect_import_file(d / "dirlink");
  ASSERT_FALSE(dir_link);
  EXPECT_EQ(dir_link.error(), kNotAVideo);
}

// One batch of eight paths covers each outcome, followed by an empty batch and a one-path batch.
// Nine answers and three BatchDone events make batch.size() + 4 = 12 events, and the repaint count
// at the end matches one per event.
TEST_F(Import, MixedBatchInOrder) {
  VELKO_REQUIRE_FFMPEG();
  const fs::path& d = dir_->path();
  const fs::path good = clip();
  fs::create_directories(d / "a folder");
  test::write_file(d / "zero.mp4", "");
  test::write_file(d / "junk.mp4", std::string(2000, 'j'));
  fs::copy_file(good, d / "клип с пробелами.mp4", fs::copy_options::overwrite_existing);
  fs::create_symlink(good, d / "via-link.mp4");
  // A path relative to the working directory must be reported with the absolute target, as got[7]
  // checks.
  const fs::path relative = fs::relative(good, fs::current_path());
  ASSERT_TRUE(relative.is_relative());

  std::atomic<int> repaints{0};
  // Held in an optional so reset() can destroy the worker inside the test. Destruction joins its
  // thread, after which the repaint count is final.
  std::optional<ImportWorker> owner;
  owner.emplace(tools(), Repaint([&] { ++repaints; }));
  ImportWorker& worker = *owner;
  const ImportBatch batch = {good,        d / "missing.mp4", d / "a folder",           d / "zero.mp4",
                             d / "junk.mp4", d / "via-link.mp4", d / "клип с пробелами.mp4", relative};
  ASSERT_TRUE(worker.send(batch));
  // An empty batch still gets its own BatchDone.
  ASSERT_TRUE(worker.send({}));
  ASSERT_TRUE(worker.send({good}));
  auto events = take(worker.events(), batch.size() + 4);
  ASSERT_EQ(events.size(), batch.size() + 4);

  std::vector<std::string> got;
  for (const auto& ev : events) got.push_back(describe(ev));
  const auto u = [](const fs::path& p) { return platform::path_to_utf8(p); };
  const std::string missing_prefix = "Failed " + u(d / "missing.mp4") + ": Не удалось открыть файл. ";
  EXPECT_EQ(got[0], "Probed " + u(good) + " -> " + u(good));
  EXPECT_TRUE(got[1].starts_with(missing_prefix)) << got[1];
  EXPECT_EQ(got[2], "Failed " + u(d / "a folder") + ": " + kNotAVideo);
  EXPECT_EQ(got[3], "Failed " + u(d / "zero.mp4") + ": " + kNotAVideo);
  // A 2000-byte file passes inspection but is not a video, so this failure comes from the probe.
  EXPECT_EQ(got[4], "Failed " + u(d / "junk.mp4") +
                        ": Не удалось распознать видео. Проверьте формат и целостность файла.");
  EXPECT_EQ(got[5], "Probed " + u(d / "via-link.mp4") + " -> " + u(good));
  EXPECT_EQ(got[6], "Probed " + u(d / "клип с пробелами.mp4") + " -> " + u(d / "клип с пробелами.mp4"));
  EXPECT_EQ(got[7], "Probed " + u(relative) + " -> " + u(good));
  EXPECT_EQ(got[8], "BatchDone");
  EXPECT_EQ(got[9], "BatchDone");  // the empty batch
  EXPECT_EQ(got[10], "Probed " + u(good) + " -> " + u(good));
  EXPECT_EQ(got[11], "BatchDone");

  // events[6] is the copy with spaces in its name. Its file_name keeps the Cyrillic and the
  // spaces, and the width comes from the 64x48 clip.
  auto& probed = std::get<ImportEvent::Probed>(events[6].value).info;
  EXPECT_EQ(probed.file_name, "клип с пробелами.mp4");
  EXPECT_EQ(probed.width, 64u);
  EXPECT_EQ(probed.size_bytes, fs::file_size(good));
  owner.reset();  // joins, so the last repaint request has been made
  EXPECT_EQ(repaints.load(), 12);
}
#endif

// With nullopt tools every path fails with the same message. The missing file gets it too rather
// than the open-file one, so the absence of tools is reported before any file check.
TEST_F(Import, WithoutToolsEveryPathFails) {
  const fs::path& d = dir_->path();
  test::write_file(d / "exists.mp4", "x");
  std::atomic<int> repaints{0};
  std::optional<ImportWorker> owner;
  owner.emplace(std::nullopt, Repaint([&] { ++repaints; }));
  ImportWorker& worker = *owner;
  ASSERT_TRUE(worker.send({d / "exists.mp4", d / "missing.mp4"}));
  auto events = take(worker.events(), 3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(describe(events[0]),
            "Failed " + platform::path_to_utf8(d / "exists.mp4") + ": Проверьте наличие FFmpeg и FFprobe.");
  EXPECT_EQ(describe(events[1]),
            "Failed " + platform::path_to_utf8(d / "missing.mp4") + ": Проверьте наличие FFmpeg и FFprobe.");
  EXPECT_EQ(describe(events[2]), "BatchDone");
  owner.reset();
  EXPECT_EQ(repaints.load(), 3);
}

TEST_F(Import, ProbeFailuresAreAnswers) {
  // An ffprobe that cannot start still answers every path and goes on to the next batch.
  const fs::path& d = dir_->path();
  test::write_file(d / "one.mp4", "1");
  // Both tool paths name nothing in the temporary directory, so every probe fails to start.
  Tools broken{d / "no-ffmpeg", d / "no-ffprobe"};
  ImportWorker worker(broken, Repaint());
  ASSERT_TRUE(worker.send({d / "one.mp4"}));
  ASSERT_TRUE(worker.send({d / "one.mp4"}));
  auto events = take(worker.events(), 4);
  ASSERT_EQ(events.size(), 4u);
  // Events 0 and 2 answer the two batches, and each is followed by its BatchDone at 1 and 3.
  for (int i : {0, 2}) {
    auto* f = std::get_if<ImportEvent::Failed>(&events[i].value);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->message.starts_with("Не удалось запустить FFprobe. ")) << f->message;
    EXPECT_EQ(f->requested, d / "one.mp4");
  }
  EXPECT_TRUE(std::holds_alternative<ImportEvent::BatchDone>(events[1].value));
  EXPECT_TRUE(std::holds_alternative<ImportEvent::BatchDone>(events[3].value));
}

TEST_F(Import, EndsWhenEitherChannelCloses) {
  {
    auto [batch_tx, batch_rx] = make_channel<ImportBatch>();
    auto [event_tx, event_rx] = make_channel<ImportEvent>();
    // run_import_worker is run directly on a std::thread, so each channel end can be controlled
    // separately.
    std::thread t(run_import_worker, std::nullopt, std::move(batch_rx), std::move(event_tx), Repaint());
    batch_tx.send({"a.mp4"});
    batch_tx.reset();  // the batch already sent is still answered
    t.join();
    auto events = take(event_rx, 3);
    // take asks for 3 but gets 2, one Failed and one BatchDone, because the closed channel ends
    // the wait.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ImportEvent::BatchDone>(events[1].value));
  }
  {
    auto [batch_tx, batch_rx] = make_channel<ImportBatch>();
    auto [event_tx, event_rx] = make_channel<ImportEvent>();
    std::atomic<int> repaints{0};
    event_rx.reset();  // the App is gone
    std::thread t(run_import_worker, std::nullopt, std::move(batch_rx), std::move(event_tx),
                  Repaint([&] { ++repaints; }));
    batch_tx.send({"a.mp4", "b.mp4"});
    // With nobody receiving events, the worker returns before asking for any repaint. Its batch
    // receiver goes with it, so a later send fails.
    t.join();  // returns without the batch channel being closed
    EXPECT_EQ(repaints.load(), 0);
    EXPECT_FALSE(batch_tx.send({"c.mp4"}));
  }
}

#ifndef _WIN32
TEST_F(Import, DroppingTheWorkerKillsARunningFfprobeAtOnce) {
  test::TempDir t;
  const fs::path started = t / "started";
  // The script writes its pid to a .tmp file and renames it, so the test never reads a
  // half-written pid. It then execs sleep, so the pid stays that of the sleeping process.
  const fs::path ffprobe = t / "ffprobe";
  // A ffprobe that hangs: it notes its process id, then sleeps far past the probe's deadline.
  test::write_file(ffprobe, "#!/bin/sh\necho $$ > '" + platform::path_to_utf8(started) + ".tmp'\nmv '" +
                                platform::path_to_utf8(started) + ".tmp' '" + platform::path_to_utf8(started) +
                                "'\nexec sleep 600\n");
  // The script must be executable; otherwise the probe would fail to start instead of hanging.
  fs::permissions(ffprobe, fs::perms::owner_all);
  const fs::path video = t / "clip.mp4";
  test::write_file(video, "not empty");
  // Only ffprobe is replaced; the real ffmpeg is kept.
  auto worker = std::make_unique<ImportWorker>(Tools{test::ffmpeg_exe(), ffprobe}, Repaint());
  ASSERT_TRUE(worker->send({video}));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only catches a hang
  while (!fs::exists(started) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(started)) << "the stand-in ffprobe never started";
  const std::uint64_t pid = std::stoull(test::read_file(started));
  EXPECT_FALSE(test::process_gone(pid));
  const auto t0 = std::chrono::steady_clock::now();
  // Destroying the worker must kill the sleeping probe and return well within 15 s.
  worker.reset();
  EXPECT_TRUE(test::process_gone(pid));
  // Waiting for the probe's own 30-second deadline would take all of it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
}
#endif

#ifdef _WIN32
TEST_F(Import, DroppingTheWorkerEndsAHangingFfprobeProgram) {
  // The stand-in program as ffprobe: its first run notes its process id in
  // "hanging" and sleeps a minute, past the probe's own deadline.
  test::TempDir t;
  // The child test program serves as both tools under its own file name. It is hard-linked, or
  // copied if linking fails. The plan file tells it to hang on its first run, and the mark it
  // writes is read back with parse_process_mark.
  const fs::path ffprobe = t.path() / test::child_exe().filename();
  std::error_code ec;
  fs::create_hard_link(test::child_exe(), ffprobe, ec);
  if (ec) fs::copy_file(test::child_exe(), ffprobe);
  test::write_file(t / "fake-ffmpeg-plan.txt", "1 hang\n");
  const fs::path video = t / "clip.mp4";
  test::write_file(video, "not empty");
  auto worker = std::make_unique<ImportWorker>(Tools{ffprobe, ffprobe}, Repaint());
  ASSERT_TRUE(worker->send({video}));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only catches a hang
  while (!fs::exists(t / "hanging") && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(t / "hanging")) << "the stand-in ffprobe never started";
  const test::ProcessMark pid = test::parse_process_mark(test::read_file(t / "hanging"));
  EXPECT_FALSE(test::process_gone(pid));
  const auto t0 = std::chrono::steady_clock::now();
  worker.reset();
  EXPECT_TRUE(test::process_gone(pid));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
}
#endif

// Every repaint throws, yet both batches are fully answered, so the exception must stay inside the
// worker thread. b.mp4 appears exactly as sent.
TEST_F(Import, RepaintThatThrowsDoesNotEscape) {
  ImportWorker worker(std::nullopt, Repaint([] { throw std::runtime_error("no window"); }));
  ASSERT_TRUE(worker.send({"a.mp4", "b.mp4"}));
  ASSERT_TRUE(worker.send({"c.mp4"}));
  auto events = take(worker.events(), 5);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(describe(events[1]), "Failed b.mp4: Проверьте наличие FFmpeg и FFprobe.");
  EXPECT_EQ(describe(events[4]), "BatchDone");
}

// On Windows only the file name is checked, and the result must not keep the extended-length
// prefix. Elsewhere it must equal the temporary path joined with the name. A missing file gives an
// error carrying the OS error code.
TEST(CheckPathForImport, CanonicalAndPlain) {
  test::TempDir t;
  test::write_file(t / "clip.mp4", "x");
  auto r = platform::check_path_for_import(t / "clip.mp4");
  ASSERT_TRUE(r) << r.error();
#ifdef _WIN32
  // The extended-length form of an ordinary name drops its prefix.
  EXPECT_FALSE(platform::path_to_utf8(*r).starts_with("\\\\?\\")) << platform::path_to_utf8(*r);
  EXPECT_EQ(r->filename(), fs::path("clip.mp4"));
#else
  EXPECT_EQ(*r, t.path() / "clip.mp4");
#endif
  auto missing = platform::check_path_for_import(t / "none.mp4");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error "), std::string::npos) << missing.error();
}

}  // namespace

// Paths come back unchanged in native form, including an empty path, a trailing separator and a
// repeated entry. The batch iterates in order and compares equal both to the vector and to a batch
// built from it.
TEST(ImportBatch, GivesBackEachPathAsSent) {
  const std::vector<fs::path> cases = {
      platform::path_from_utf8("/v/a.mp4"),  platform::path_from_utf8("/v/x y/«z».mkv"),
      platform::path_from_utf8("видео.mp4"), fs::path(),
      platform::path_from_utf8("/v/dir/"),   platform::path_from_utf8("/v/a.mp4"),
  };
  ImportBatch batch;
  for (const auto& p : cases) batch.push_back(p);
  ASSERT_EQ(batch.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(batch[i].native(), cases[i].native()) << i;
  std::vector<fs::path> walked;
  for (const fs::path p : batch) walked.push_back(p);
  EXPECT_EQ(walked, cases);
  EXPECT_EQ(batch, cases);
  EXPECT_EQ(batch, ImportBatch(cases));
  EXPECT_TRUE(ImportBatch{}.empty());
}

TEST(ImportBatch, ManyPathsAreAFewBlocks) {
  // A Join of a million files is one batch, dropped at once by the worker: its
  // paths must not be a million blocks of their own.
  constexpr std::size_t n = 10'000;
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < n; ++i) paths.push_back(platform::path_from_utf8("/v/dir/n" + std::to_string(i) + ".mp4"));
  // Only the filling inside the inner scope is counted. Ten thousand paths in under 64 allocation
  // calls means the storage grows in shared blocks, not one per path.
  test::AllocCount made;
  {
    test::CountAllocations count;
    ImportBatch batch;
    for (const auto& p : paths) batch.push_back(p);
    made = count.so_far();
    ASSERT_EQ(batch.size(), n);
  }
  EXPECT_LT(made.calls, 64u);
}
