#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "media/player.hpp"
#include "media/preview_support.hpp"
#include "support/support.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <cerrno>
#endif

using namespace velko;
using namespace velko::media;
using namespace std::chrono_literals;

namespace {

struct Upload {
  std::size_t width, height;
  std::uint8_t r, g, b, a;  // the centre pixel
  std::uint8_t top_r;       // the top-left pixel's red
  unsigned counter;         // the frame number of a counter clip (see counter_clip_filter)
};

// A frame counter that survives lossy coding: the frame number in eight white
// (one) or black (zero) stripes, lowest bit at the left.
std::string counter_clip_filter(std::string_view rate, int seconds) {
  std::string f = "color=c=black:s=64x36:d=" + std::to_string(seconds) + ":r=" + std::string(rate);
  for (int i = 0; i < 8; ++i)
    f += ",drawbox=x=" + std::to_string(i * 8) + ":y=0:w=8:h=36:color=white:t=fill:enable='mod(floor(n/" +
         std::to_string(1 << i) + "),2)'";
  return f;
}

unsigned read_counter(std::size_t w, std::size_t h, std::span<const std::uint8_t> rgba) {
  unsigned n = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t x = (2 * i + 1) * w / 16;
    if (rgba[((h / 2) * w + x) * 4] > 128) n |= 1u << i;
  }
  return n;
}

class FakeTextures : public TextureSink {
 public:
  TextureHandle create(std::string_view name, std::size_t w, std::size_t h,
                       std::span<const std::uint8_t> rgba) override {
    names.emplace_back(name);
    record(w, h, rgba);
    return ++next;
  }
  void replace(TextureHandle t, std::size_t w, std::size_t h, std::span<const std::uint8_t> rgba) override {
    EXPECT_EQ(t, next);
    record(w, h, rgba);
  }
  void release(TextureHandle t) override { released.push_back(t); }

  std::vector<std::string> names;
  std::vector<Upload> uploads;
  std::vector<TextureHandle> released;
  TextureHandle next = 100;

 private:
  void record(std::size_t w, std::size_t h, std::span<const std::uint8_t> rgba) {
    ASSERT_EQ(rgba.size(), w * h * 4);
    std::size_t c = ((h / 2) * w + w / 2) * 4;
    uploads.push_back({w, h, rgba[c], rgba[c + 1], rgba[c + 2], rgba[c + 3], rgba[0], read_counter(w, h, rgba)});
  }
};

class FakeClock : public Clock {
 public:
  TimePoint now() const override { return t; }
  void advance(std::chrono::milliseconds d) { t += d; }
  TimePoint t = TimePoint(std::chrono::hours(1));
};

bool is_red(const Upload& u) { return u.r > 240 && u.g < 16 && u.b < 16 && u.a == 255; }
bool is_blue(const Upload& u) { return u.b > 240 && u.r < 16 && u.g < 16 && u.a == 255; }


// Clips made once for the whole suite.
class PlayerTest : public ::testing::Test {
 protected:
  // Each clip is made the first time a test asks for it.
  static std::filesystem::path made(std::string_view name) {
    if (!dir_) dir_ = new test::TempDir();
    auto p = *dir_ / name;
    if (std::filesystem::exists(p)) return p;
    const std::string out = platform::path_to_utf8(p);
    std::vector<std::string> args;
    if (name == "redblue.mov")  // half a second of red, then of blue; raw, so every frame is exact
      args = {"-f", "lavfi", "-i",
              "color=c=red:s=64x36:d=0.5:r=25[a];color=c=blue:s=64x36:d=0.5:r=25[b];[a][b]concat=n=2:v=1:a=0[out0]",
              "-c:v", "rawvideo", "-pix_fmt", "rgb24", out};
    else if (name == "wide-pixels.mov")  // pixels twice as wide as high: 128 × 36 on screen
      args = {"-f", "lavfi", "-i", "color=c=red:s=64x36:d=0.2:r=25,setsar=2", "-c:v", "rawvideo", "-pix_fmt", "rgb24",
              out};
    else if (name == "dot.mov")
      args = {"-f", "lavfi", "-i", "color=c=red:s=1x1:d=0.2:r=25", "-c:v", "rawvideo", "-pix_fmt", "rgb24", out};
    else if (name == "portrait.mp4")
      args = {"-f", "lavfi", "-i", "color=c=red:s=1080x1920:d=0.12:r=25", "-c:v", "libopenh264", "-g", "1", out};
    else if (name == "sound.mov")
      args = {"-f", "lavfi", "-i", "color=c=red:s=64x36:d=1:r=25", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "rawvideo", "-pix_fmt", "rgb24", "-c:a", "pcm_s16le", "-shortest", out};
    else if (name.starts_with("count-")) {  // count-<num>-<den>.mp4: one second of frame numbers
      std::string rate(name.substr(6, name.size() - 6 - 4));
      rate[rate.find('-')] = '/';
      args = {"-f", "lavfi", "-i", counter_clip_filter(rate, 1), "-c:v", "libopenh264", "-b:v", "1M", "-g", "12", out};
    }
    if (name == "broken.mp4") {
      test::write_file(p, std::string(4096, '\x5a'));
    } else {
      std::string err;
      EXPECT_TRUE(test::run_ffmpeg(args, &err)) << name << ": " << err;
    }
    return p;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    VELKO_REQUIRE_FFMPEG();
    tools_ = Tools{test::ffmpeg_exe(), test::ffprobe_exe()};
  }

  static MediaInfo clip(std::string_view name, std::uint32_t w, std::uint32_t h, std::optional<std::uint64_t> dur,
                        std::optional<double> fps = 25.0) {
    MediaInfo m;
    m.path = made(name);
    m.file_name = std::string(name);
    m.width = w;
    m.height = h;
    m.duration_ms = dur;
    m.frame_rate = fps;
    m.video_stream = 0;
    return m;
  }

  // Steps the player until the condition holds, the fake clock moving by step each time.
  // The wall-clock limit only catches a hang.
  template <class Pred>
  bool pump(Pred done, std::chrono::milliseconds step = 0ms, std::chrono::seconds limit = 60s) {
    return pump_gated(done, step, [] { return true; }, limit);
  }
  // The same for a playing preview, but the fake clock moves only once the
  // decoder has caught up with it (the next frame is in hand, or the stream has
  // ended): a decoder slowed by the machine's load never lets the clock run
  // past frames it has yet to deliver.
  template <class Pred>
  bool play_until(Pred done, std::chrono::milliseconds step) {
    return pump_gated(done, step, [&] {
      return !player_.session || player_.session->pending || player_.session->reader_ended;
    });
  }
  template <class Pred, class Gate>
  bool pump_gated(Pred done, std::chrono::milliseconds step, Gate may_advance, std::chrono::seconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      update_player(player_, ctx_, tools_);
      if (done()) return true;
      if (may_advance()) clock_.advance(step);
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "the player did not get there within " << limit.count() << " s";
    return false;
  }
  bool pump_until_idle(std::chrono::milliseconds step = 0ms) {
    return pump([&] { return !player_.session && !player_.restart_at; }, step);
  }

  static test::TempDir* dir_;
  std::optional<Tools> tools_;
  FakeTextures textures_;
  FakeClock clock_;
  // Shared with the decoder threads, which may still ask for a repaint after the test is over.
  struct Repaints {
    std::mutex m;
    std::vector<std::chrono::milliseconds> after;
  };
  std::shared_ptr<Repaints> repaints_ = std::make_shared<Repaints>();
  PlayerContext ctx_{textures_,
                     Repaint([] {},
                             [r = repaints_](std::chrono::milliseconds d) {
                               std::lock_guard lk(r->m);
                               r->after.push_back(d);
                             }),
                     clock_, [] { return Result<std::shared_ptr<AudioOutput>>(AudioOutput::detached()); }};
  Player player_;
};

test::TempDir* PlayerTest::dir_ = nullptr;

}  // namespace

TEST(PreviewSize, FitsIntoTheBoxWithEvenSidesOfAtLeastTwo) {
  struct Case {
    std::uint32_t w, h;
    PreviewSize want;
  };
  for (auto c : {Case{1920, 1080, {960, 540}}, Case{1280, 720, {960, 540}}, Case{640, 360, {640, 360}},
                 Case{721, 481, {720, 480}}, Case{1080, 1920, {302, 540}}, Case{64, 36, {64, 36}},
                 Case{1, 1, {2, 2}}, Case{3840, 10, {960, 2}}}) {
    EXPECT_EQ(preview_size(c.w, c.h), c.want) << c.w << "x" << c.h;
  }
}

TEST(PreviewSize, AnamorphicVideoIsSizedFromItsShapeOnScreen) {
  struct Case {
    std::uint32_t w, h;
    std::uint32_t num, den;  // the pixel shape on screen
    bool join_key;
    PreviewSize want;
  };
  // A 16:9 DVD, a 4:3 DVD, HDV 1440 × 1080, the 16:9 DVD turned a quarter (its
  // pixels turned too), square pixels; with a join key or without one.
  for (auto c : {Case{720, 576, 64, 45, true, {960, 540}}, Case{720, 576, 16, 15, false, {720, 540}},
                 Case{720, 480, 8, 9, false, {640, 480}}, Case{1440, 1080, 4, 3, true, {960, 540}},
                 Case{576, 720, 45, 64, false, {302, 540}}, Case{640, 360, 1, 1, true, {640, 360}},
                 Case{720, 576, 1, 1, false, {674, 540}}}) {
    MediaInfo m;
    m.width = c.w;
    m.height = c.h;
    m.pixel_aspect_num = c.num;
    m.pixel_aspect_den = c.den;
    if (c.join_key) m.join_key.emplace();
    EXPECT_EQ(preview_size(m), c.want) << c.w << "x" << c.h << " " << c.num << ":" << c.den;
  }
}

TEST(PreviewFilter, PlayingAddsTheRateWithEightDecimals) {
  const std::string fit =
      "scale=iw*sar:ih,"
      "scale=302:540:force_original_aspect_ratio=decrease:force_divisible_by=2,pad=302:540:(ow-iw)/2:(oh-ih)/2,setsar=1";
  EXPECT_EQ(preview_filter({302, 540}, false, 30), fit);
  EXPECT_EQ(preview_filter({302, 540}, true, 30), "fps=30.00000000:start_time=0," + fit);
  EXPECT_EQ(preview_filter({302, 540}, true, 29.97002997), "fps=29.97002997:start_time=0," + fit);
  EXPECT_EQ(preview_rate(std::nullopt), 30.0);
  EXPECT_EQ(preview_rate(240.0), 60.0);
  EXPECT_EQ(preview_rate(0.5), 1.0);
  EXPECT_EQ(preview_interval_ms(30), 34u);
  EXPECT_EQ(preview_interval_ms(60), 17u);
  EXPECT_EQ(preview_interval_ms(25), 40u);
}

TEST(PreviewCommand, AsksForOneRawFrameOnlyWhenPaused) {
  MediaInfo m;
  m.path = "in.mp4";
  m.video_stream = 3;
  auto tail = [](const platform::Command& c) {
    std::vector<std::string> out;
    for (std::size_t i = 14; i < c.args.size(); ++i) out.push_back(platform::from_os(c.args[i]));
    return out;
  };
  auto paused = preview_command({"ffmpeg", "ffprobe"}, m, 500, {64, 36}, false, 25);
  EXPECT_EQ(platform::from_os(paused.args[13]), "0:3");
  EXPECT_EQ(tail(paused), (std::vector<std::string>{"-an", "-vf", preview_filter({64, 36}, false, 25), "-threads:v",
                                                    "1", "-pix_fmt", "rgba", "-frames:v", "1", "-f", "rawvideo",
                                                    "pipe:1"}));
  auto playing = preview_command({"ffmpeg", "ffprobe"}, m, 500, {64, 36}, true, 25);
  EXPECT_EQ(tail(playing), (std::vector<std::string>{"-an", "-vf", preview_filter({64, 36}, true, 25), "-threads:v",
                                                     "1", "-pix_fmt", "rgba", "-f", "rawvideo", "pipe:1"}));
}

TEST_F(PlayerTest, LoadingShowsTheFirstFrameAtThePreviewSize) {
  struct Case {
    const char* file;
    std::uint32_t w, h;
    std::size_t pw, ph;
  };
  for (auto c : {Case{"dot.mov", 1, 1, 2, 2}, Case{"portrait.mp4", 1080, 1920, 302, 540},
                 Case{"redblue.mov", 64, 36, 64, 36}}) {
    SCOPED_TRACE(c.file);
    textures_.uploads.clear();
    load_media(player_, clip(c.file, c.w, c.h, 200), ctx_);
    ASSERT_TRUE(pump_until_idle());
    EXPECT_FALSE(player_.error) << *player_.error;
    ASSERT_EQ(textures_.uploads.size(), 1u);
    const auto& u = textures_.uploads[0];
    EXPECT_EQ(u.width, c.pw);
    EXPECT_EQ(u.height, c.ph);
    EXPECT_TRUE(is_red(u)) << int(u.r) << "," << int(u.g) << "," << int(u.b);
  }
  // Each load released the texture before; the name is always the preview's.
  EXPECT_EQ(textures_.released, (std::vector<TextureHandle>{101, 102}));
  EXPECT_EQ(textures_.names, (std::vector<std::string>(3, "video-preview")));
}

TEST_F(PlayerTest, APortraitVideoIsPaddedAtTopAndBottom) {
  load_media(player_, clip("portrait.mp4", 1080, 1920, 200), ctx_);
  ASSERT_TRUE(pump_until_idle());
  ASSERT_EQ(textures_.uploads.size(), 1u);
  // 1080 × 1920 scales to 302 × 536 inside 302 × 540: the corner is padding.
  EXPECT_LT(textures_.uploads[0].top_r, 16);
  EXPECT_TRUE(is_red(textures_.uploads[0]));
}

TEST_F(PlayerTest, AnamorphicVideoFillsAPreviewOfItsShapeOnScreen) {
  auto m = clip("wide-pixels.mov", 64, 36, 200);
  m.pixel_aspect_num = 2;
  load_media(player_, m, ctx_);
  ASSERT_TRUE(pump_until_idle());
  EXPECT_FALSE(player_.error) << *player_.error;
  ASSERT_EQ(textures_.uploads.size(), 1u);
  EXPECT_EQ(textures_.uploads[0].width, 128u);
  EXPECT_EQ(textures_.uploads[0].height, 36u);
  // Squeezed into its coded shape, the picture would leave black bars at the sides.
  EXPECT_GT(textures_.uploads[0].top_r, 240);
  EXPECT_TRUE(is_red(textures_.uploads[0]));
}

TEST_F(PlayerTest, SeekingToTheEndWhilePlayingShowsTheLastFrame) {
  load_media(player_, clip("redblue.mov", 64, 36, 1040), ctx_);
  ASSERT_TRUE(pump_until_idle());
  perform_player_action(player_, PlayerAction::toggle_play(), ctx_);
  ASSERT_TRUE(pump([&] { return player_.session && player_.session->clock_start; }));
  perform_player_action(player_, PlayerAction::seek(5000), ctx_);
  EXPECT_EQ(player_.position_ms, 1040u);
  EXPECT_TRUE(player_.is_playing());
  clock_.advance(kSeekDebounce);
  ASSERT_TRUE(pump_until_idle());
  EXPECT_FALSE(player_.error) << *player_.error;
  EXPECT_TRUE(is_blue(textures_.uploads.back()));
  EXPECT_EQ(player_.position_ms, 1040u);
  EXPECT_FALSE(player_.is_playing());
}

TEST_F(PlayerTest, SeekAndPauseShowsTheFrameAtThePosition) {
  load_media(player_, clip("redblue.mov", 64, 36, 1040), ctx_);
  ASSERT_TRUE(pump_until_idle());
  perform_player_action(player_, PlayerAction::seek_and_pause(760), ctx_);
  ASSERT_TRUE(pump_until_idle());
  EXPECT_TRUE(is_blue(textures_.uploads.back()));
  EXPECT_EQ(player_.position_ms, 760u);
  // At the very end the frame one interval before the end is decoded; the position stays.
  perform_player_action(player_, PlayerAction::seek_and_pause(5000), ctx_);
  EXPECT_EQ(player_.position_ms, 1040u);
  ASSERT_TRUE(pump_until_idle());
  EXPECT_FALSE(player_.error);
  EXPECT_TRUE(is_blue(textures_.uploads.back()));
  EXPECT_EQ(player_.position_ms, 1040u);
}

TEST_F(PlayerTest, StepFrameMovesByOneFrameInterval) {
  load_media(player_, clip("redblue.mov", 64, 36, 1040), ctx_);
  ASSERT_TRUE(pump_until_idle());
  perform_player_action(player_, PlayerAction::seek_and_pause(480), ctx_);
  ASSERT_TRUE(pump_until_idle());
  EXPECT_TRUE(is_red(textures_.uploads.back()));
  // 25 fps: 40 ms, from the last red frame to the first blue one.
  perform_player_action(player_, PlayerAction::step_frame(+1), ctx_);
  EXPECT_EQ(player_.position_ms, 520u);
  EXPECT_FALSE(player_.is_playing());
  ASSERT_TRUE(pump_until_idle(10ms));
  EXPECT_TRUE(is_blue(textures_.uploads.back()));
  perform_player_action(player_, PlayerAction::step_frame(-1), ctx_);
  EXPECT_EQ(player_.position_ms, 480u);
  ASSERT_TRUE(pump_until_idle(10ms));
  EXPECT_TRUE(is_red(textures_.uploads.back()));
}

TEST_F(PlayerTest, StepFrameUsesTheRoundedRateAndStaysInRange) {
  struct Case {
    std::optional<double> fps;
    std::uint64_t from;
    int dir;
    std::uint64_t want;
  };
  for (auto c : {Case{30.0, 1000, +1, 1033}, Case{60.0, 1000, -1, 983}, Case{30.0, 10, -1, 0},
                 Case{30.0, 4990, +1, 5000}, Case{2000.0, 500, 0, 501}, Case{std::nullopt, 500, +1, 500},
                 // A rate that is not finite and positive counts as absent.
                 Case{std::nan(""), 500, +1, 500}, Case{0.0, 500, +1, 500}, Case{-25.0, 500, -1, 500},
                 Case{std::numeric_limits<double>::infinity(), 500, +1, 500},
                 // A tiny rate gives a huge step: saturated, then capped at the duration.
                 Case{1e-300, 500, +1, 5000}, Case{1e-300, 500, -1, 0}}) {
    player_ = Player{};
    player_.media = clip("redblue.mov", 64, 36, 5000, c.fps);
    player_.position_ms = c.from;
    perform_player_action(player_, PlayerAction::step_frame(c.dir), ctx_);
    EXPECT_EQ(player_.position_ms, c.want);
    // Nothing happens without a known rate: no restart is scheduled.
    EXPECT_EQ(player_.restart_at.has_value(), c.fps && std::isfinite(*c.fps) && *c.fps > 0);
  }
}

// Stepping from the first frame to the last and back shows each frame once, at
// the rates videos come in. ffmpeg, asked for one frame from a start time, gives
// the first frame whose exact time (frame j of the rate num/den at j × den / num
// seconds) is at or after it; a cut from a position begins the same way.
TEST(FrameSteps, EveryFrameIsShownOnceStepByStepAtTheCommonRates) {
  struct Rate {
    std::uint64_t num, den;
  };
  FakeTextures textures;
  FakeClock clock;
  PlayerContext ctx{textures, Repaint([] {}, [](std::chrono::milliseconds) {}), clock};
  for (auto r : {Rate{24000, 1001}, Rate{25, 1}, Rate{30000, 1001}, Rate{30, 1}, Rate{50, 1}, Rate{60000, 1001},
                 Rate{60, 1}}) {
    const double fps = static_cast<double>(r.num) / static_cast<double>(r.den);
    SCOPED_TRACE(fps);
    const std::uint64_t frames = 20 * 60 * r.num / r.den;  // twenty minutes
    // The first frame at or after a time in ms, in whole numbers.
    auto first_from = [&](std::uint64_t ms) { return (ms * r.num + 1000 * r.den - 1) / (1000 * r.den); };
    // A frame's time in whole ms, the fraction dropped.
    auto time_of = [&](std::uint64_t j) { return j * 1000 * r.den / r.num; };
    MediaInfo m;
    m.frame_rate = fps;
    m.duration_ms = (frames * 1000 * r.den + r.num / 2) / r.num;
    Player p;
    p.media = m;
    auto shown = [&] { return first_from(paused_start_ms(m, p.position_ms)); };
    ASSERT_EQ(shown(), 0u);
    for (std::uint64_t j = 1; j < frames; ++j) {
      perform_player_action(p, PlayerAction::step_frame(+1), ctx);
      ASSERT_EQ(shown(), j) << "forward to " << p.position_ms << " ms";
      ASSERT_EQ(p.position_ms, time_of(j));
      // A segment started at the playhead begins with the frame shown.
      ASSERT_EQ(first_from(p.position_ms), j);
    }
    // Past the last frame the last one stays on screen; back from there is the one before.
    perform_player_action(p, PlayerAction::step_frame(+1), ctx);
    EXPECT_EQ(shown(), frames - 1);
    EXPECT_LE(p.position_ms, *m.duration_ms);
    for (std::uint64_t j = frames - 1; j-- > 0;) {
      perform_player_action(p, PlayerAction::step_frame(-1), ctx);
      ASSERT_EQ(shown(), j) << "back to " << p.position_ms << " ms";
    }
    EXPECT_EQ(p.position_ms, 0u);
    // Any position shows the last frame whose time is not after it.
    for (std::uint64_t ms : {0ull, 1ull, 16ull, 17ull, 33ull, 34ull, 41ull, 42ull, 999ull, 1000ull, 1001ull,
                             61'234ull, 599'999ull}) {
      p.position_ms = ms;
      const std::uint64_t j = shown();
      EXPECT_LE(time_of(j), ms) << ms;
      EXPECT_GT(time_of(j + 1), ms) << ms;
      EXPECT_EQ(frame_at(ms, fps), j) << ms;
    }
  }
}

// Marks taken at the playhead after each frame step: the start on the frame's
// own time (whole ms, rounded down), the end well inside the frame, a quarter
// frame or more from either edge, so that ffmpeg's -t, which keeps the frames
// that begin less than the duration after the first, ends on that frame.
TEST(PlayheadMarks, EveryFrameSteppedToIsMarkedOnItsOwnTime) {
  struct Rate {
    std::uint64_t num, den;
  };
  FakeTextures textures;
  FakeClock clock;
  PlayerContext ctx{textures, Repaint([] {}, [](std::chrono::milliseconds) {}), clock};
  for (auto r : {Rate{24000, 1001}, Rate{24, 1}, Rate{25, 1}, Rate{30000, 1001}, Rate{30, 1}, Rate{50, 1},
                 Rate{60000, 1001}, Rate{60, 1}}) {
    SCOPED_TRACE(r.num / r.den);
    const std::uint64_t frames = 5 * 60 * r.num / r.den;
    MediaInfo m;
    m.frame_rate = static_cast<double>(r.num) / static_cast<double>(r.den);
    m.duration_ms = (frames * 1000 * r.den + r.num / 2) / r.num;
    Player p;
    p.media = m;
    for (std::uint64_t j = 0; j + 1 < frames; ++j) {
      const PlayheadMarks marks = playhead_marks(m, p.position_ms);
      ASSERT_EQ(marks.start_ms, j * 1000 * r.den / r.num) << j;
      // (4j + 1) / 4 < end × rate / 1000 < (4j + 3) / 4, in whole numbers.
      ASSERT_GT(4 * marks.end_ms * r.num, (4 * j + 1) * 1000 * r.den) << j;
      ASSERT_LT(4 * marks.end_ms * r.num, (4 * j + 3) * 1000 * r.den) << j;
      perform_player_action(p, PlayerAction::step_frame(+1), ctx);
    }
  }
}

TEST(PlayheadMarks, BetweenFramesAtTheEndAndWithoutARate) {
  MediaInfo m;
  m.frame_rate = 25.0;
  m.duration_ms = 2000;
  // A timeline click between frames: both marks take the frame on screen.
  EXPECT_EQ(playhead_marks(m, 1234), (PlayheadMarks{1200, 1220}));
  // At or past the end: the position itself, so an end there runs to the end of the video.
  EXPECT_EQ(playhead_marks(m, 2000), (PlayheadMarks{2000, 2000}));
  EXPECT_EQ(playhead_marks(m, 2500), (PlayheadMarks{2500, 2500}));
  // Near the end, the frame the paused preview shows there (one that begins a
  // whole interval before the duration).
  m.duration_ms = 1970;
  EXPECT_EQ(playhead_marks(m, 1965), (PlayheadMarks{1920, 1940}));
  // Without a usable rate there is no frame to keep.
  m.frame_rate.reset();
  EXPECT_EQ(playhead_marks(m, 1234), (PlayheadMarks{1234, 1234}));
}

TEST_F(PlayerTest, FrameStepsShowEveryFrameOfTheVideoInTurn) {
  for (std::string_view rate : {"24000-1001", "25-1", "30000-1001", "30-1", "50-1", "60000-1001", "60-1"}) {
    SCOPED_TRACE(rate);
    const auto path = std::filesystem::canonical(made("count-" + std::string(rate) + ".mp4"));
    auto probed = probe_media(*tools_, path, std::filesystem::file_size(path));
    ASSERT_TRUE(probed) << probed.error();
    ASSERT_TRUE(probed->frame_rate && probed->duration_ms);
    const auto frames = static_cast<unsigned>(std::llround(*probed->duration_ms * *probed->frame_rate / 1000));
    load_media(player_, *probed, ctx_);
    ASSERT_TRUE(pump_until_idle());
    ASSERT_FALSE(player_.error) << *player_.error;
    EXPECT_EQ(textures_.uploads.back().counter, 0u);
    auto step = [&](int dir, unsigned want) {
      perform_player_action(player_, PlayerAction::step_frame(dir), ctx_);
      ASSERT_TRUE(pump_until_idle(10ms));
      ASSERT_FALSE(player_.error) << *player_.error;
      EXPECT_EQ(textures_.uploads.back().counter, want) << "at " << player_.position_ms << " ms";
    };
    for (unsigned j = 1; j <= 8; ++j) step(+1, j);
    for (unsigned j = 8; j-- > 5;) step(-1, j);
    perform_player_action(player_, PlayerAction::seek_and_pause(*probed->duration_ms), ctx_);
    ASSERT_TRUE(pump_until_idle());
    ASSERT_FALSE(player_.error) << *player_.error;
    EXPECT_EQ(textures_.uploads.back().counter, frames - 1);
    for (unsigned j = frames - 1; j-- > frames - 6;) step(-1, j);
    for (unsigned j = frames - 5; j < frames; ++j) step(+1, j);
  }
}

TEST_F(PlayerTest, BurstOfSeeksStartsTheDecoderOnceAtTheLastPosition) {
  load_media(player_, clip("redblue.mov", 64, 36, 1040), ctx_);
  ASSERT_TRUE(pump_until_idle());
  perform_player_action(player_, PlayerAction::seek(100), ctx_);
  update_player(player_, ctx_, tools_);
  clock_.advance(30ms);
  update_player(player_, ctx_, tools_);
  EXPECT_FALSE(player_.session);
  perform_player_action(player_, PlayerAction::seek(700), ctx_);
  for (int i = 0; i < 6; ++i) {
    clock_.advance(11ms);
    update_player(player_, ctx_, tools_);
    EXPECT_FALSE(player_.session) << i;
  }
  {
    std::lock_guard lk(repaints_->m);
    ASSERT_FALSE(repaints_->after.empty());
    EXPECT_EQ(repaints_->after.back(), 4ms);  // the time left until the restart
  }
  clock_.advance(4ms);
  const std::size_t shown = textures_.uploads.size();
  update_player(player_, ctx_, tools_);
  // The decoder starts now, once. A paused one ends with its frame, which a
  // decoder faster than this thread (a sanitizer's) may have sent already.
  if (player_.session) {
    EXPECT_EQ(player_.session->start_ms, 680u);  // the frame on screen at 700 ms began at 680 ms
    EXPECT_FALSE(player_.session->playing);
  } else {
    EXPECT_FALSE(player_.restart_at);
    EXPECT_EQ(textures_.uploads.size(), shown + 1);
  }
  ASSERT_TRUE(pump_until_idle());
  EXPECT_EQ(textures_.uploads.size(), shown + 1);
  EXPECT_TRUE(is_blue(textures_.uploads.back()));
}

TEST_F(PlayerTest, PlaysOnTheClockAndStopsAtTheEnd) {
  load_media(player_, clip("redblue.mov", 64, 36, 1040), ctx_);
  ASSERT_TRUE(pump_until_idle());
  const std::size_t before = textures_.uploads.size();
  perform_player_action(player_, PlayerAction::toggle_play(), ctx_);
  EXPECT_TRUE(player_.is_playing());
  // Without time passing, the clock starts with the first frame and nothing else is due.
  ASSERT_TRUE(pump([&] { return player_.session && player_.session->clock_start; }));
  EXPECT_EQ(player_.position_ms, 0u);
  std::vector<std::uint64_t> positions;
  ASSERT_TRUE(play_until(
      [&] {
        positions.push_back(player_.position_ms);
        return !player_.session;
      },
      20ms));
  EXPECT_FALSE(player_.error);
  EXPECT_EQ(player_.position_ms, 1040u);
  EXPECT_FALSE(player_.is_playing());
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  // Red frames came before blue ones, and the last frame shown was blue.
  ASSERT_GT(textures_.uploads.size(), before + 2);
  bool seen_blue = false;
  for (std::size_t i = before; i < textures_.uploads.size(); ++i) {
    if (is_blue(textures_.uploads[i])) seen_blue = true;
    if (seen_blue) {
      EXPECT_TRUE(is_blue(textures_.uploads[i])) << i;
    }
  }
  EXPECT_TRUE(is_red(textures_.uploads[before]));
  EXPECT_TRUE(seen_blue);
  // Play again at the end starts over from 0.
  perform_player_action(player_, PlayerAction::toggle_play(), ctx_);
  EXPECT_EQ(player_.position_ms, 0u);
  EXPECT_TRUE(player_.is_playing());
}

TEST_F(PlayerTest, WithoutADurationPlaybackEndsOneIntervalAfterTheLastFrame) {
  load_media(player_, clip("redblue.mov", 64, 36, std::nullopt), ctx_);
  ASSERT_TRUE(pump_until_idle());
  perform_player_action(player_, PlayerAction::toggle_play(), ctx_);
  std::uint64_t last_pts = 0;
  ASSERT_TRUE(play_until(
      [&] {
        if (player_.session) last_pts = player_.session->last_pts_ms;
        return !player_.session;
      },
      10ms));
  EXPECT_EQ(last_pts, 1000u);  // 26 frames at 25 fps, the last at 1000 ms
  // The clock moves in 10 ms steps from the first frame: it ends on the first step
  // at or past one interval (40 ms) after the last frame.
  EXPECT_EQ(player_.position_ms, 1040u);
  EXPECT_FALSE(player_.error);
  // Playing again starts over from 0, as it does with a known duration.
  perform_player_action(player_, PlayerAction::toggle_play(), ctx_);
  EXPECT_EQ(player_.position_ms, 0u);
  ASSERT_TRUE(pump([&] { return player_.session && player_.session->first_frame_seen; }));
  EXPECT_FALSE(player_.error);
  EXPECT_TRUE(is_red(textures_.uploads.back()));
}

TEST_F(PlayerTest, StoppingKeepsThePositionAndLeavesNoDecoderBehind) {
  load_media(player_, clip("redblue.mov", 64, 36, 1040), ctx_);
  ASSERT_TRUE(pump_until_idle());
  perform_player_action(player_, PlayerAction::toggle_play(), ctx_);
  ASSERT_TRUE(pump([&] { return player_.position_ms >= 200; }, 20ms));
  ASSERT_TRUE(player_.session);
  const std::uint64_t pid = player_.session->frames.process.id();
  EXPECT_FALSE(test::process_gone(pid));
  const std::uint64_t pos = player_.position_ms;
  const std::size_t shown = textures_.uploads.size();
  perform_player_action(player_, PlayerAction::toggle_play(), ctx_);
  EXPECT_FALSE(player_.session);
  EXPECT_FALSE(player_.is_playing());
  EXPECT_TRUE(test::process_gone(pid));
  clock_.advance(500ms);
  update_player(player_, ctx_, tools_);
  EXPECT_EQ(player_.position_ms, pos);
  EXPECT_EQ(textures_.uploads.size(), shown);
}

TEST_F(PlayerTest, LoadingAnotherVideoEndsTheRunningDecoder) {
  load_media(player_, clip("redblue.mov", 64, 36, 1040), ctx_);
  perform_player_action(player_, PlayerAction::toggle_play(), ctx_);
  ASSERT_TRUE(pump([&] { return player_.session && player_.session->first_frame_seen; }));
  const std::uint64_t pid = player_.session->frames.process.id();
  load_media(player_, std::nullopt, ctx_);
  EXPECT_TRUE(test::process_gone(pid));
  EXPECT_FALSE(player_.session);
  EXPECT_FALSE(player_.restart_at);
  EXPECT_EQ(player_.position_ms, 0u);
  EXPECT_FALSE(player_.texture);
}

TEST_F(PlayerTest, AnUndecodableFileSaysSoWithoutWaitingOutTheLimit) {
  load_media(player_, clip("broken.mp4", 64, 36, 1000), ctx_);
  // The fake clock never moves: only the decoder's end can end the wait.
  ASSERT_TRUE(pump_until_idle());
  ASSERT_TRUE(player_.error);
  EXPECT_EQ(*player_.error, "FFmpeg не смог прочитать кадр для предпросмотра.");
  EXPECT_TRUE(textures_.uploads.empty());
}

TEST_F(PlayerTest, NoFirstFrameWithinTwentySecondsIsAnError) {
  // A decoder that stays silent: the child program as ffmpeg, in a folder that
  // tells it to keep its pipe open without a frame.
  test::TempDir folder;
  const std::filesystem::path silent = folder.path() / test::child_exe().filename();
  std::filesystem::copy_file(test::child_exe(), silent);
  test::write_file(folder.path() / "fake-ffmpeg-silent", "");
  tools_ = Tools{silent, test::ffprobe_exe()};
  load_media(player_, clip("redblue.mov", 64, 36, 1000), ctx_);
  update_player(player_, ctx_, tools_);
  ASSERT_TRUE(player_.session);
  clock_.advance(20s);
  update_player(player_, ctx_, tools_);
  EXPECT_TRUE(player_.session);
  EXPECT_FALSE(player_.error);
  clock_.advance(1ms);
  update_player(player_, ctx_, tools_);
  EXPECT_FALSE(player_.session);
  ASSERT_TRUE(player_.error);
  EXPECT_EQ(*player_.error, "FFmpeg не смог прочитать кадр для предпросмотра.");
}

TEST_F(PlayerTest, WithoutFfmpegThePreviewSaysSo) {
  load_media(player_, clip("redblue.mov", 64, 36, 1000), ctx_);
  update_player(player_, ctx_, std::nullopt);
  ASSERT_TRUE(player_.error);
  EXPECT_EQ(*player_.error, "FFmpeg для предпросмотра недоступен.");
  EXPECT_FALSE(player_.session);
  EXPECT_FALSE(player_.restart_at);
}

TEST_F(PlayerTest, AnUnstartableDecoderReportsItsMessage) {
  load_media(player_, clip("redblue.mov", 64, 36, 1000), ctx_);
  test::TempDir dir;
  update_player(player_, ctx_, Tools{dir / "ffmpeg-missing", dir / "ffprobe-missing"});
  ASSERT_TRUE(player_.error);
  EXPECT_EQ(player_.error->rfind("Не удалось запустить предпросмотр. ", 0), 0u) << *player_.error;
  // The next restart clears it.
  perform_player_action(player_, PlayerAction::seek_and_pause(0), ctx_);
  EXPECT_FALSE(player_.error);
}


TEST_F(PlayerTest, WithoutASoundDeviceThePicturesPlayOn) {
  ctx_.open_audio = [] { return Result<std::shared_ptr<AudioOutput>>(fail("Не удалось открыть устройство звука. нет")); };
  auto m = clip("sound.mov", 64, 36, 1000);
  m.audio_stream = 1;
  m.audio_codecs = {"pcm_s16le"};
  load_media(player_, m, ctx_);
  ASSERT_TRUE(pump_until_idle());
  perform_player_action(player_, PlayerAction::toggle_play(), ctx_);
  ASSERT_TRUE(pump([&] { return player_.session && player_.session->clock_start; }));
  EXPECT_FALSE(player_.session->audio);
  ASSERT_TRUE(player_.audio_notice);
  EXPECT_EQ(*player_.audio_notice, "Не удалось открыть устройство звука. нет");
  EXPECT_FALSE(player_.output);
  clock_.advance(300ms);
  update_player(player_, ctx_, tools_);
  EXPECT_EQ(player_.position_ms, 300u);
}

TEST_F(PlayerTest, TheClockWaitsForTheSoundAtMost450Ms) {
  auto m = clip("sound.mov", 64, 36, 1000);
  m.audio_stream = 1;
  m.audio_codecs = {"pcm_s16le"};
  load_media(player_, m, ctx_);
  ASSERT_TRUE(pump_until_idle());
  // The session starts in the first update; on a slow machine its first frame
  // and its sound may both be in by the end of it, and the clock runs before
  // the test could hold the sound back. Such a start is paused and made again.
  // Each start made again shows its own first frame: the count is the last start's.
  std::size_t uploads_before = 0;
  for (int attempt = 1;; ++attempt) {
    uploads_before = textures_.uploads.size();
    perform_player_action(player_, PlayerAction::toggle_play(), ctx_);
    update_player(player_, ctx_, tools_);
    ASSERT_TRUE(player_.session);
    if (!player_.session->clock_start) break;
    ASSERT_LT(attempt, 20) << "the clock started within the first update every time";
    perform_player_action(player_, PlayerAction::toggle_play(), ctx_);
    ASSERT_TRUE(pump_until_idle());
  }
  ASSERT_TRUE(player_.session->audio) << player_.audio_notice.value_or("");
  // A sound that never primes: the flag is no longer the reader's.
  player_.session->audio->primed = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(pump([&] { return player_.session->first_frame_seen; }));
  clock_.advance(449ms);
  update_player(player_, ctx_, tools_);
  EXPECT_FALSE(player_.session->clock_start);
  EXPECT_EQ(textures_.uploads.size(), uploads_before + 1);  // the first frame shows while the clock waits
  EXPECT_TRUE(player_.session->audio->player->is_paused());
  clock_.advance(1ms);
  update_player(player_, ctx_, tools_);
  EXPECT_TRUE(player_.session->clock_start);
  EXPECT_FALSE(player_.session->audio->player->is_paused());
}

TEST_F(PlayerTest, WithSoundThePositionFollowsWhatWasPlayed) {
  VELKO_REQUIRE_F32LE_MUXER();
  auto m = clip("sound.mov", 64, 36, 1000);
  m.audio_stream = 1;
  m.audio_codecs = {"pcm_s16le"};
  player_.muted = true;
  load_media(player_, m, ctx_);
  ASSERT_TRUE(pump_until_idle());
  perform_player_action(player_, PlayerAction::toggle_play(), ctx_);
  // The clock starts once the first block is in, long before 450 ms on the fake clock.
  ASSERT_TRUE(pump([&] { return player_.session && player_.session->clock_start; }));
  ASSERT_TRUE(player_.session->audio);
  EXPECT_TRUE(player_.session->audio->primed->load());
  ASSERT_TRUE(player_.output);
  std::vector<float> buf(2 * 4800);
  player_.output->render(buf.data(), 4800);  // 100 ms played
  EXPECT_EQ(buf, std::vector<float>(buf.size(), 0.0f));  // started muted
  update_player(player_, ctx_, tools_);
  EXPECT_EQ(player_.position_ms, 100u);
  perform_player_action(player_, PlayerAction::toggle_mute(), ctx_);
  EXPECT_FALSE(player_.muted);
  // The tone is heard once the decoder has caught up; until then the gap is silence.
  // One stereo frame at a time, so that a decoder slowed by the machine's load
  // costs the clip little of its second while it catches up.
  std::uint64_t played_frames = 4800;
  bool heard = false;
  const auto give_up = std::chrono::steady_clock::now() + 60s;  // only catches a hang
  while (!heard && std::chrono::steady_clock::now() < give_up) {
    float frame[2];
    player_.output->render(frame, 1);
    ++played_frames;
    heard = frame[0] != 0.0f || frame[1] != 0.0f;
    if (!heard) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(heard);
  ASSERT_LT(played_frames, 48000u) << "the whole clip passed in silence";
  update_player(player_, ctx_, tools_);
  EXPECT_EQ(player_.position_ms, played_frames * 1000 / 48000);
  const auto audio_pid = player_.session->audio->process.id();
  perform_player_action(player_, PlayerAction::toggle_play(), ctx_);
  EXPECT_TRUE(test::process_gone(audio_pid));
}

TEST_F(PlayerTest, ToggleMuteWithoutASessionOnlyFlipsTheFlag) {
  perform_player_action(player_, PlayerAction::toggle_mute(), ctx_);
  EXPECT_TRUE(player_.muted);
  load_media(player_, clip("redblue.mov", 64, 36, 1000), ctx_);
  EXPECT_TRUE(player_.muted);
  perform_player_action(player_, PlayerAction::toggle_mute(), ctx_);
  EXPECT_FALSE(player_.muted);
}
