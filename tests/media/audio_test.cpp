/*
 * Tests the audio path from decoded sample blocks to the mixer. Pcm reads float blocks from a
 * channel one sample per call, and AudioPlayer pulls a Pcm through an AudioOutput. render drives a
 * detached output by hand, so the tests can read the mixed stereo frames and the player's
 * position. start_audio ties this to an ffmpeg decode of a generated file. The last tests open a
 * real SDL device, once through the dummy driver and once through the default one.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "media/audio.hpp"
#include "media/preview_support.hpp"
#include "support/support.hpp"

using namespace velko;
using namespace std::chrono_literals;

namespace {

// A block of n consecutive values starting at from, so ramp(4096, 904) continues ramp(0, 4096) and
// a reader can check the order sample by sample.
media::SampleBlock ramp(float from, std::size_t n) {
  media::SampleBlock b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = from + static_cast<float>(i);
  return b;
}

// The buffer holds two floats per frame and starts at 99, so any frame the output leaves unwritten
// shows up in the comparison.
std::vector<float> render(media::AudioOutput& out, std::size_t frames) {
  std::vector<float> buf(frames * 2, 99.0f);
  out.render(buf.data(), frames);
  return buf;
}

// A minimal MediaInfo for p: audio stream 0 with a single PCM codec name.
media::MediaInfo media_at(const std::filesystem::path& p) {
  media::MediaInfo m;
  m.path = p;
  m.audio_stream = 0;
  m.audio_codecs = {"pcm_s16le"};
  return m;
}

}  // namespace

// Pcm gives 0 while the channel is open but empty, gives the queued samples once they arrive, and
// gives nullopt only after the sender is reset.
TEST(Pcm, YieldsAStereoFrameOfSilenceWhileNothingIsQueued) {
  auto [tx, rx] = make_channel<media::SampleBlock>(5);
  media::Pcm pcm(std::move(rx));
  EXPECT_EQ(pcm.next(), 0.0f);
  EXPECT_EQ(pcm.next(), 0.0f);
  ASSERT_TRUE(tx.send({0.25f, -0.5f}));
  // The third call tries the channel again.
  EXPECT_EQ(pcm.next(), 0.25f);
  EXPECT_EQ(pcm.next(), -0.5f);
  // A lag after a block costs silence, not the end of the source.
  EXPECT_EQ(pcm.next(), 0.0f);
  EXPECT_EQ(pcm.next(), 0.0f);
  tx.reset();
  EXPECT_EQ(pcm.next(), std::nullopt);
}

// 5000 samples span blocks of 4096 and 904. The loop checks that 4096 follows 4095 across the
// seam, and that the source ends after the last sample because the sender was reset before
// reading.
TEST(Pcm, ReadsBlocksInOrderAcrossTheirBoundaries) {
  auto [tx, rx] = make_channel<media::SampleBlock>(5);
  ASSERT_TRUE(tx.send(ramp(0, 4096)));
  ASSERT_TRUE(tx.send(ramp(4096, 904)));
  tx.reset();
  media::Pcm pcm(std::move(rx));
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(pcm.next(), static_cast<float>(i)) << i;
  EXPECT_EQ(pcm.next(), std::nullopt);
}

// The block after the empty one is never read: the source ends at the empty block even though the
// channel still holds data and stays open.
TEST(Pcm, AnEmptyBlockEndsTheSourceAtOnce) {
  auto [tx, rx] = make_channel<media::SampleBlock>(5);
  ASSERT_TRUE(tx.send({1.0f, 2.0f}));
  ASSERT_TRUE(tx.send({}));
  ASSERT_TRUE(tx.send({3.0f, 4.0f}));
  media::Pcm pcm(std::move(rx));
  EXPECT_EQ(pcm.next(), 1.0f);
  EXPECT_EQ(pcm.next(), 2.0f);
  EXPECT_EQ(pcm.next(), std::nullopt);
}

// The player starts paused: 240 rendered frames give 480 zeros, the position stays 0, and the
// queued block remains, so empty() is false. After play() the same 240 frames come out at 0.5 on
// both sides and advance the clock by 240 / 48000 s = 5 ms.
TEST(AudioMixer, APausedPlayerPullsNothingAndCountsNoTime) {
  auto out = media::AudioOutput::detached();
  auto [tx, rx] = make_channel<media::SampleBlock>(5);
  ASSERT_TRUE(tx.send(std::vector<float>(960, 0.5f)));
  media::AudioPlayer player(out);
  player.append(media::Pcm(std::move(rx)));
  auto silent = render(*out, 240);
  EXPECT_EQ(silent, std::vector<float>(480, 0.0f));
  EXPECT_EQ(player.position(), 0ms);
  EXPECT_FALSE(player.empty());

  player.play();
  auto loud = render(*out, 240);
  EXPECT_EQ(loud, std::vector<float>(480, 0.5f));
  EXPECT_EQ(player.position(), 5ms);  // 240 frames at 48 kHz
}

TEST(AudioMixer, MutingSilencesWithoutStoppingTheClock) {
  auto out = media::AudioOutput::detached();
  auto [tx, rx] = make_channel<media::SampleBlock>(5);
  // Three blocks of 960 samples fill exactly three renders of 480 stereo frames, 30 ms at 48 kHz.
  // The sender is reset so the source can end.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(std::vector<float>(960, 0.5f)));
  tx.reset();
  media::AudioPlayback pb{{}, std::make_unique<media::AudioPlayer>(out), nullptr};
  pb.player->set_volume(0.0f);  // as a playback started muted
  pb.player->append(media::Pcm(std::move(rx)));
  pb.player->play();
  EXPECT_EQ(render(*out, 480), std::vector<float>(960, 0.0f));
  // The muted 480 frames still count as 10 ms: volume 0 consumes samples and advances time.
  EXPECT_EQ(media::audio_position(pb), 10ms);
  media::set_muted(pb, false);
  EXPECT_EQ(render(*out, 480), std::vector<float>(960, 0.5f));
  media::set_muted(pb, true);
  EXPECT_EQ(render(*out, 480), std::vector<float>(960, 0.0f));
  EXPECT_EQ(media::audio_position(pb), 30ms);
  // Once the last block is played the source has ended.
  render(*out, 16);
  EXPECT_EQ(media::audio_position(pb), std::nullopt);
}

// The player leaves scope while playing and holding the receiver through its Pcm. Later renders
// give silence, and the sender reports the channel closed.
TEST(AudioMixer, ADroppedPlayerIsNoLongerPulled) {
  auto out = media::AudioOutput::detached();
  auto [tx, rx] = make_channel<media::SampleBlock>(5);
  ASSERT_TRUE(tx.send(std::vector<float>(100, 0.25f)));
  {
    media::AudioPlayer player(out);
    player.append(media::Pcm(std::move(rx)));
    player.play();
  }
  EXPECT_EQ(render(*out, 10), std::vector<float>(20, 0.0f));
  // The source went with the player, so the decoder's sender sees the channel closed.
  EXPECT_TRUE(tx.is_closed());
}

// Generates a one-second 440 Hz mono WAV with ffmpeg and starts audio at 250 ms. start_audio
// returns a paused player, and the loop renders 512-frame chunks until audio_position reports the
// end.
TEST(StartAudio, DecodesTheWholeSoundFromTheStartPosition) {
  VELKO_REQUIRE_FFMPEG();
  VELKO_REQUIRE_F32LE_MUXER();
  test::TempDir dir;
  auto clip = dir / "tone.wav";
  ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "1",
                                platform::path_to_utf8(clip)}));
  media::Tools tools{test::ffmpeg_exe(), test::ffprobe_exe()};
  auto out = media::AudioOutput::detached();
  auto pb = media::start_audio(out, tools, media_at(clip), 0, 250, false);
  ASSERT_TRUE(pb) << pb.error();
  EXPECT_TRUE(pb->player->is_paused());
  pb->player->play();
  std::size_t frames = 0, loud = 0;
  auto deadline = std::chrono::steady_clock::now() + 60s;  // only catches a hang
  while (media::audio_position(*pb) && std::chrono::steady_clock::now() < deadline) {
    auto buf = render(*out, 512);
    for (std::size_t i = 0; i < buf.size(); i += 2) {
      EXPECT_EQ(buf[i], buf[i + 1]);  // mono spread to both sides
      if (buf[i] != 0.0f) ++loud;
    }
    frames += 512;
    // Yields a millisecond while primed is still false, giving the decoder time to deliver its
    // first block instead of spinning.
    if (!pb->primed->load()) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(pb->primed->load());
  EXPECT_EQ(media::audio_position(*pb), std::nullopt);
  // 750 ms of tone resampled to 48 kHz.
  EXPECT_NEAR(static_cast<double>(loud), 36000.0, 600.0);
}

// Tool paths inside an empty temporary directory cannot be started, so start_audio fails, and its
// error must begin with the start-preview lead sentence.
TEST(StartAudio, AMissingFfmpegGivesTheStartMessage) {
  test::TempDir dir;
  media::Tools tools{dir / "ffmpeg-missing", dir / "ffprobe-missing"};
  auto pb = media::start_audio(media::AudioOutput::detached(), tools, media_at(dir / "a.wav"), 0, 0, false);
  ASSERT_FALSE(pb);
  EXPECT_EQ(pb.error().rfind("Не удалось запустить предпросмотр. ", 0), 0u) << pb.error();
}

// The dummy hint is set only around open() and cleared at once, so later tests get the default
// driver. With nothing queued the device still pulls the source, and the position must reach 50 ms
// before the hang guard runs out.
TEST(AudioDevice, TheDummyDriverOpensAndPullsTheSource) {
  SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
  auto out = media::AudioOutput::open();
  SDL_SetHint(SDL_HINT_AUDIODRIVER, nullptr);
  ASSERT_TRUE(out) << out.error();
  auto [tx, rx] = make_channel<media::SampleBlock>(5);
  media::AudioPlayer player(*out);
  player.append(media::Pcm(std::move(rx)));
  player.play();
  // Nothing queued: the device is fed silence and the time still runs.
  auto deadline = std::chrono::steady_clock::now() + 60s;  // only catches a hang
  while (player.position() < 50ms && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_GE(player.position(), 50ms);
}

// Either outcome passes: a machine without sound may fail to open a device, but then the error
// must start with the device lead sentence.
TEST(AudioDevice, TheDefaultDeviceOpensOrSaysWhyNot) {
  auto out = media::AudioOutput::open();
  if (!out) {
    const std::string prefix = "Не удалось открыть устройство звука. ";
    EXPECT_EQ(out.error().rfind(prefix, 0), 0u) << out.error();
  }
}
