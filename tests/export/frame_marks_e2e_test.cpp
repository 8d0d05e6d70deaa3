// Segments marked at the playhead, exported by the real ffmpeg: the frames in the
// result are the ones the marks were taken on, at every common frame rate.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "export/args.hpp"
#include "jobs_support.hpp"
#include "media/player.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "support/support.hpp"

namespace velko::exporting {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr int kWidth = 64, kHeight = 36;

// A clip whose frame n shows n in binary: eight columns of 8 pixels, white for
// a set bit. Every frame is a key frame, so that a stream copy can begin anywhere.
fs::path make_counting_clip(const fs::path& dir, const std::string& name, const std::string& rate) {
  std::string graph = fmt::format("color=c=black:s={}x{}:r={}:d=1.5", kWidth, kHeight, rate);
  for (int bit = 0; bit < 8; ++bit)
    graph += fmt::format(",drawbox=x={}:y=0:w=8:h={}:c=white:t=fill:enable='mod(floor(n/{}),2)'", bit * 8, kHeight,
                         1 << bit);
  const fs::path out = dir / name;
  std::string err;
  if (!test::run_ffmpeg({"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", graph, "-c:v",
                         "libopenh264", "-g", "1", "-pix_fmt", "yuv420p", platform::path_to_utf8(out)},
                        &err))
    ADD_FAILURE() << "could not make " << name << ": " << err;
  return out;
}

// The numbers the frames of a file show, in order.
std::vector<int> frame_numbers(const fs::path& video, const fs::path& scratch) {
  std::string err;
  if (!test::run_ffmpeg({"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", platform::path_to_utf8(video),
                         "-f", "rawvideo", "-pix_fmt", "gray", platform::path_to_utf8(scratch)},
                        &err)) {
    ADD_FAILURE() << "could not decode " << video << ": " << err;
    return {};
  }
  std::ifstream in(scratch, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t frame = static_cast<std::size_t>(kWidth) * kHeight;
  std::vector<int> numbers;
  for (std::size_t at = 0; at + frame <= bytes.size(); at += frame) {
    int n = 0;
    for (int bit = 0; bit < 8; ++bit) {
      // The middle of the column, clear of the edges the encoder blurs.
      unsigned sum = 0;
      for (int y = 8; y < kHeight - 8; ++y)
        for (int x = 2; x < 6; ++x) sum += bytes[at + static_cast<std::size_t>(y) * kWidth + bit * 8 + x];
      if (sum / ((kHeight - 16) * 4) > 128) n |= 1 << bit;
    }
    numbers.push_back(n);
  }
  return numbers;
}

class NoTextures final : public media::TextureSink {
 public:
  media::TextureHandle create(std::string_view, std::size_t, std::size_t, std::span<const std::uint8_t>) override {
    return 1;
  }
  void replace(media::TextureHandle, std::size_t, std::size_t, std::span<const std::uint8_t>) override {}
  void release(media::TextureHandle) override {}
};

// The player's position after stepping forward from the first frame, frame by
// frame, as the "На кадр вперёд" button does.
std::uint64_t step_to(const media::MediaInfo& m, int frame) {
  NoTextures textures;
  media::SteadyClock clock;
  media::PlayerContext ctx{textures, Repaint(), clock};
  media::Player player;
  player.media = m;
  for (int i = 0; i < frame; ++i) media::perform_player_action(player, media::PlayerAction::step_frame(1), ctx);
  return player.position_ms;
}

struct Rate {
  const char* text;  // as ffmpeg reads it
  int num, den;
};

// The end mark includes the frame on screen. A decoding seek begins with the
// start's frame. A stream copy begins with the packet at or before -ss: the
// start's frame when its time is a whole millisecond, else the one before it
// (a start a whole ms later would make the decoding seek skip the frame).
TEST(FrameMarksE2E, MarksAtThePlayheadExportTheFramesOnScreen) {
  VELKO_REQUIRE_FFMPEG();
  TempDir dir;
  const Rate rates[] = {{"24000/1001", 24000, 1001}, {"24", 24, 1}, {"25", 25, 1},
                        {"30000/1001", 30000, 1001}, {"30", 30, 1}, {"50", 50, 1},
                        {"60000/1001", 60000, 1001}, {"60", 60, 1}};
  struct Marks {
    int first, last;
  };
  // One frame alone (the first, and one further on), ends that fall on each
  // rounding of a frame's time.
  const Marks ranges[] = {{0, 0}, {5, 5}, {7, 26}, {7, 27}, {7, 28}};
  int case_no = 0;
  for (const Rate& rate : rates) {
    const std::string name = fmt::format("r{}.mp4", rate.num / rate.den);
    const media::MediaInfo clip = test::probe(make_counting_clip(dir.path(), name, rate.text));
    ASSERT_TRUE(clip.frame_rate) << rate.text;
    for (const Marks& r : ranges) {
      const media::PlayheadMarks at_first = media::playhead_marks(clip, step_to(clip, r.first));
      const media::PlayheadMarks at_last = media::playhead_marks(clip, step_to(clip, r.last));
      const std::uint64_t start = at_first.start_ms, end = at_last.end_ms;
      // The frame's time is a whole ms when num divides first × den × 1000.
      const bool whole = (static_cast<long long>(r.first) * rate.den * 1000) % rate.num == 0;
      for (VideoCodec codec : {VideoCodec::Copy, VideoCodec::H264}) {
        const bool copy = codec == VideoCodec::Copy;
        SCOPED_TRACE(fmt::format("{} fps, frames {}…{}, marks {}…{} ms, {}", rate.text, r.first, r.last, start, end,
                                 copy ? "copy" : "H.264"));
        // The trim's own command, run as the job runs it (without the job's
        // waits, which a table of this size would pay a hundred times).
        const fs::path out = dir.path() / fmt::format("out{}.mp4", case_no++);
        const auto run = platform::run_collect(
            build_trim_args(test::ffmpeg_exe(), test::item_for(clip, start, end, dir.path(), codec), out, false),
            std::chrono::steady_clock::now() + std::chrono::minutes(2));
        const auto* done = std::get_if<platform::Output>(&run);
        ASSERT_TRUE(done && done->status.success()) << (done ? done->err : std::string("did not run"));
        const int first = copy && !whole && r.first > 0 ? r.first - 1 : r.first;
        std::vector<int> want;
        for (int n = first; n <= r.last; ++n) want.push_back(n);
        EXPECT_EQ(frame_numbers(out, dir.path() / "frames.gray"), want);
      }
    }
  }
}

// "Добавить отрезок" after a click on the timeline between two frames: the new
// segment starts where "Поставить начало" would put it, and its export (to the
// end of the video) begins with the frame on screen.
TEST(FrameMarksE2E, ANewSegmentAddedBetweenFramesExportsFromTheFrameOnScreen) {
  VELKO_REQUIRE_FFMPEG();
  TempDir dir;
  const Rate rates[] = {{"24000/1001", 24000, 1001}, {"25", 25, 1}, {"30", 30, 1}, {"60000/1001", 60000, 1001}};
  int case_no = 0;
  for (const Rate& rate : rates) {
    const std::string name = fmt::format("r{}.mp4", rate.num / rate.den);
    const fs::path source = make_counting_clip(dir.path(), name, rate.text);
    const media::MediaInfo clip = test::probe(source);
    ASSERT_TRUE(clip.frame_rate && clip.duration_ms) << rate.text;
    const std::vector<int> all = frame_numbers(source, dir.path() / "frames.gray");
    ASSERT_FALSE(all.empty());
    for (const int shown : {5, 7}) {
      // A click three fifths into the frame's interval.
      const std::uint64_t on_frame = step_to(clip, shown);
      const std::uint64_t click = on_frame + 600ull * static_cast<std::uint64_t>(rate.den) / static_cast<std::uint64_t>(rate.num);
      ASSERT_EQ(media::frame_at(click, *clip.frame_rate), static_cast<std::uint64_t>(shown)) << click;
      const std::uint64_t start = media::new_segment_start_ms(clip, click);
      EXPECT_EQ(start, media::playhead_marks(clip, click).start_ms) << "not the position button's start";
      const bool whole = (static_cast<long long>(shown) * rate.den * 1000) % rate.num == 0;
      for (VideoCodec codec : {VideoCodec::Copy, VideoCodec::H264}) {
        const bool copy = codec == VideoCodec::Copy;
        SCOPED_TRACE(fmt::format("{} fps, click at {} ms on frame {}, start {} ms, {}", rate.text, click, shown, start,
                                 copy ? "copy" : "H.264"));
        const fs::path out = dir.path() / fmt::format("add{}.mp4", case_no++);
        const auto run = platform::run_collect(
            build_trim_args(test::ffmpeg_exe(), test::item_for(clip, start, *clip.duration_ms, dir.path(), codec), out,
                            false),
            std::chrono::steady_clock::now() + std::chrono::minutes(2));
        const auto* done = std::get_if<platform::Output>(&run);
        ASSERT_TRUE(done && done->status.success()) << (done ? done->err : std::string("did not run"));
        const int first = copy && !whole ? shown - 1 : shown;
        const std::vector<int> want(all.begin() + first, all.end());
        EXPECT_EQ(frame_numbers(out, dir.path() / "frames.gray"), want);
      }
    }
  }
}

}  // namespace
}  // namespace velko::exporting
