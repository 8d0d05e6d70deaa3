#pragma once
// The sound of a playing preview: a second ffmpeg decodes the audio stream to
// 48 kHz float stereo, and the device's callback pulls it from a Pcm source.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/channel.hpp"
#include "common/result.hpp"
#include "media/decoder.hpp"
#include "media/probe.hpp"
#include "media/tools.hpp"

namespace velko::media {

// A pull source of interleaved stereo samples at 48 kHz. It never waits: when
// the decoder lags it yields one stereo frame of silence and tries again.
class Pcm {
 public:
  static constexpr int kChannels = 2;
  static constexpr int kSampleRate = 48000;

  explicit Pcm(Receiver<SampleBlock> receiver) : receiver_(std::move(receiver)) {}

  // The next sample, or empty once the source has ended.
  std::optional<float> next();

 private:
  Receiver<SampleBlock> receiver_;
  SampleBlock block_;
  std::size_t pos_ = 0;
  std::uint16_t owed_silence_ = 0;
};

class AudioOutput;

// One source's controls on the output's mixer: pause, volume and the time played.
class AudioPlayer {
 public:
  // Attached to the mixer at once, paused.
  explicit AudioPlayer(std::shared_ptr<AudioOutput> output);
  ~AudioPlayer();  // detaches: the mixer no longer touches the source
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  void pause();
  void play();
  bool is_paused() const;
  void set_volume(float volume);
  float volume() const;
  void append(Pcm source);
  // True when no unfinished source is attached.
  bool empty() const;
  // Time played from the source, paused time not counted.
  std::chrono::milliseconds position() const;

  struct State;

 private:
  std::shared_ptr<AudioOutput> output_;
  std::shared_ptr<State> state_;
};

// The open default output device and its mixer.
class AudioOutput {
 public:
  // Opens the default device for 48 kHz float stereo; the device converts when
  // it needs another format. Fails with the whole sentence for the user.
  static Result<std::shared_ptr<AudioOutput>> open();
  // A mixer without a device, driven by render(); for headless use.
  static std::shared_ptr<AudioOutput> detached();
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Mixes every playing source into frames interleaved stereo frames. The
  // device's callback runs this on its own thread.
  void render(float* out, std::size_t frames);

 private:
  AudioOutput() = default;
  friend class AudioPlayer;
  void attach(std::shared_ptr<AudioPlayer::State> s);
  void detach(const std::shared_ptr<AudioPlayer::State>& s);

  std::mutex mixer_;
  std::vector<std::shared_ptr<AudioPlayer::State>> players_;
  std::uint32_t device_ = 0;
};

// The sound side of one playing preview. The player goes before the decoder.
struct AudioPlayback {
  DecoderProcess process;
  std::unique_ptr<AudioPlayer> player;
  std::shared_ptr<std::atomic<bool>> primed;
};

// The sound decoder's arguments after the input part.
platform::Command audio_command(const Tools& tools, const MediaInfo& media, std::uint32_t audio_stream,
                                std::uint64_t start_ms);

Result<AudioPlayback> start_audio(const std::shared_ptr<AudioOutput>& output, const Tools& tools,
                                  const MediaInfo& media, std::uint32_t audio_stream, std::uint64_t start_ms,
                                  bool muted);
void set_muted(AudioPlayback& playback, bool muted);
// Empty once the source has ended; otherwise the time played.
std::optional<std::chrono::milliseconds> audio_position(const AudioPlayback& playback);

}  // namespace velko::media
