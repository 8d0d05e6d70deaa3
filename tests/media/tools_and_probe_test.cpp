// The Windows build's own file and process paths, against the real tools
// placed beside the tests. Runs natively too, where the tools come from the
// environment instead.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <variant>

#include "platform/windows_path.hpp"
#include "media/import.hpp"
#include "media/probe.hpp"
#include "media/tools.hpp"
#include "platform/os.hpp"
#include "platform/paths.hpp"
#include "support/support.hpp"

using namespace velko;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Builds the tool pair that every test here uses from the test support's executable paths.
media::Tools test_tools() { return {test::ffmpeg_exe(), test::ffprobe_exe()}; }

// Makes a one-second clip once per test program.
const fs::path& sample_clip() {
  // These are function-local statics, so the directory lives until the test program exits and the
  // lambda runs only on the first call. Every later test copies that same clip.
  static test::TempDir dir;
  static fs::path clip = [] {
    fs::path p = dir / "sample.mp4";
    std::string err;
    // Encodes one second of a 160x120, 25 fps test pattern with a sine tone, as H.264 with a
    // keyframe every 25 frames plus AAC. A failed encode is recorded as a test failure, but the
    // path is still returned.
    EXPECT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=1", "-f", "lavfi", "-i",
                                  "sine=d=1", "-c:v", "libopenh264", "-g", "25", "-c:a", "aac", "-shortest",
                                  platform::path_to_utf8(p)},
                                 &err))
        << err;
    return p;
  }();
  return clip;
}

// Collects events until BatchDone, which is kept as the last element. If one wait passes 60
// seconds, the loop stops and returns what has arrived, so a stalled worker shows up as a short
// list rather than a hang.
std::vector<media::ImportEvent> import_all(const media::ImportBatch& batch) {
  media::ImportWorker worker(test_tools(), Repaint());
  EXPECT_TRUE(worker.send(batch));
  std::vector<media::ImportEvent> events;
  for (;;) {
    auto ev = worker.events().recv_until(std::chrono::steady_clock::now() + 60s);
    if (!ev) break;
    bool done = std::holds_alternative<media::ImportEvent::BatchDone>(ev->value);
    events.push_back(std::move(*ev));
    if (done) break;
  }
  return events;
}

}  // namespace

#ifdef _WIN32
// With no environment folder given, the tools must be found beside the test binary under
// ffmpeg/bin.
TEST(Integration, FindToolsFindsThemBesideTheProgram) {
  auto tools = media::find_tools_in(platform::current_exe(), std::nullopt);
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->ffmpeg, test::test_bin_dir() / "ffmpeg" / "bin" / "ffmpeg.exe");
  EXPECT_EQ(tools->ffprobe, test::test_bin_dir() / "ffmpeg" / "bin" / "ffprobe.exe");
}
#endif

TEST(Integration, ImportsAwkwardNames) {
  VELKO_REQUIRE_FFMPEG();
  test::TempDir dir;
  const fs::path spaced = dir / "клип с пробелами и «кавычками».mp4";
  const fs::path plain = dir / "plain.mp4";
  fs::copy_file(sample_clip(), spaced);
  fs::copy_file(sample_clip(), plain);
  test::write_file(dir / "junk.mp4", "not a video at all");

  // Events come one per file in batch order, then BatchDone. Indices 0 and 2 are therefore the
  // clip copies, 1 is the junk file and 3 is BatchDone.
  media::ImportBatch batch{spaced, dir / "junk.mp4", plain};
  auto events = import_all(batch);
  ASSERT_EQ(events.size(), 4u);
  for (std::size_t i : {0u, 2u}) {
    auto* probed = std::get_if<media::ImportEvent::Probed>(&events[i].value);
    // When the event is not Probed, std::get on Failed supplies the message; it throws
    // bad_variant_access if the event is neither.
    ASSERT_NE(probed, nullptr) << i << ": " << std::get<media::ImportEvent::Failed>(events[i].value).message;
    EXPECT_EQ(probed->requested, batch[i]);
    EXPECT_EQ(probed->info.width, 160u);
    EXPECT_EQ(probed->info.height, 120u);
    EXPECT_EQ(probed->info.video_codec, "h264");
    ASSERT_TRUE(probed->info.duration_ms);
    EXPECT_NEAR(static_cast<double>(*probed->info.duration_ms), 1000.0, 100.0);
#ifdef _WIN32
    // A path that is fine as a plain path is kept without the prefix.
    EXPECT_FALSE(probed->info.path.native().starts_with(L"\\\\?\\")) << platform::path_to_utf8(probed->info.path);
#endif
  }
  EXPECT_EQ(std::get<media::ImportEvent::Probed>(events[0].value).info.file_name,
            "клип с пробелами и «кавычками».mp4");
  // An unrecognised file yields a Failed event with this fixed message. The batch continues, and
  // the next file is still probed.
  auto* junk = std::get_if<media::ImportEvent::Failed>(&events[1].value);
  ASSERT_NE(junk, nullptr);
  EXPECT_EQ(junk->message, "Не удалось распознать видео. Проверьте формат и целостность файла.");
  EXPECT_TRUE(std::holds_alternative<media::ImportEvent::BatchDone>(events[3].value));
}

#ifdef _WIN32
// canonicalize must hand back the extended-prefix form, because only that form creates and reaches
// a name ending in a dot.
TEST(Integration, ProbesANameThatOnlyTheExtendedFormReaches) {
  VELKO_REQUIRE_FFMPEG();
  test::TempDir dir;
  auto extended_dir = platform::canonicalize(dir.path());
  ASSERT_TRUE(extended_dir) << extended_dir.error();
  const fs::path dotted = *extended_dir / L"конец с точкой.";
  ASSERT_TRUE(dotted.native().starts_with(L"\\\\?\\")) << platform::path_to_utf8(dotted);
  fs::copy_file(sample_clip(), dotted);

  // The plain form would lose the dot, so the prefix must stay.
  EXPECT_FALSE(platform::validate_windows_path(dotted));
  // When validation fails, plain_windows_path returns its input unchanged.
  EXPECT_EQ(platform::plain_windows_path(dotted), dotted);

  // file_name comes back without the prefix and with the trailing dot intact.
  auto info = media::probe_media(test_tools(), dotted, fs::file_size(dotted));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->file_name, "конец с точкой.");
  EXPECT_EQ(info->width, 160u);
  EXPECT_EQ(info->container, "MP4");
}
#endif
