/*
 * Mixes decoded sound into the output device. A reader thread sends SampleBlocks over a channel, a
 * Pcm pulls single samples from it, and AudioOutput::render, called from the SDL device callback,
 * sums the samples of every attached, unpaused AudioPlayer. Each AudioPlayer's shared State is
 * added to the output's list on construction and removed on destruction. The source is touched
 * only under the mixer's mutex, while pause, volume and the played count are atomics the callback
 * reads without further locking. start_audio ties these together for one preview, with ffmpeg
 * producing the 48 kHz float stereo stream.
 */
#include "media/audio.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <algorithm>

namespace velko::media {

// Serves the current block first, then any owed silence, and only then asks the channel for more.
std::optional<float> Pcm::next() {
  if (pos_ < block_.size()) return block_[pos_++];
  // This is the second zero of a silent frame; the Empty case below returned the first.
  if (owed_silence_ > 0) {
    owed_silence_ = 0;
    return 0.0f;
  }
  SampleBlock b;
  switch (receiver_.try_recv(b)) {
    case TryRecv::Value:
      // An empty block received as a value ends the source, just as a closed channel does.
      if (b.empty()) return std::nullopt;
      block_ = std::move(b);
      // Position 1, since sample 0 is returned right now.
      pos_ = 1;
      return block_[0];
    case TryRecv::Empty:
      // A whole stereo frame of silence keeps left and right in their places.
      owed_silence_ = 1;
      return 0.0f;
    case TryRecv::Closed:
      break;
  }
  return std::nullopt;
}

struct AudioPlayer::State {
  std::atomic<bool> paused{true};
  std::atomic<float> volume{1.0f};
  std::atomic<std::uint64_t> samples_played{0};
  std::atomic<bool> unfinished{false};
  std::optional<Pcm> source;  // guarded by the mixer's lock
};

AudioPlayer::AudioPlayer(std::shared_ptr<AudioOutput> output)
    : output_(std::move(output)), state_(std::make_shared<State>()) {
  // The state starts paused, so the mixer skips this player until play() is called.
  output_->attach(state_);
}

AudioPlayer::~AudioPlayer() { output_->detach(state_); }

void AudioPlayer::pause() { state_->paused = true; }
void AudioPlayer::play() { state_->paused = false; }
bool AudioPlayer::is_paused() const { return state_->paused; }
void AudioPlayer::set_volume(float volume) { state_->volume = volume; }
float AudioPlayer::volume() const { return state_->volume; }

// A source already attached is replaced, and the player counts as unfinished again.
void AudioPlayer::append(Pcm source) {
  std::lock_guard lk(output_->mixer_);
  state_->source.emplace(std::move(source));
  state_->unfinished = true;
}

bool AudioPlayer::empty() const { return !state_->unfinished; }

std::chrono::milliseconds AudioPlayer::position() const {
  // Worked example: 96000 samples played are 48000 stereo frames, which is 1000 ms. Muted playback
  // still counts, since volume 0 does not stop samples being consumed.
  const std::uint64_t frames = state_->samples_played / Pcm::kChannels;
  return std::chrono::milliseconds(frames * 1000 / Pcm::kSampleRate);
}

void AudioOutput::attach(std::shared_ptr<AudioPlayer::State> s) {
  std::lock_guard lk(mixer_);
  players_.push_back(std::move(s));
}

void AudioOutput::detach(const std::shared_ptr<AudioPlayer::State>& s) {
  std::optional<Pcm> source;
  {
    std::lock_guard lk(mixer_);
    std::erase(players_, s);
    // The source is moved out under the lock and destroyed when this function returns, after the
    // lock is released, so its receiver is not torn down while the mixer is held.
    source = std::move(s->source);
    s->source.reset();
  }
}

void AudioOutput::render(float* out, std::size_t frames) {
  const std::size_t samples = frames * Pcm::kChannels;
  // The buffer is zeroed so a device with no playing source outputs silence, and each source adds
  // into it.
  std::fill(out, out + samples, 0.0f);
  std::lock_guard lk(mixer_);
  for (auto& p : players_) {
    if (p->paused || !p->source) continue;
    const float volume = p->volume;
    std::size_t n = 0;
    for (; n < samples; ++n) {
      auto s = p->source->next();
      if (!s) {
        // At the end the source is dropped and the player marked finished, which is what empty()
        // and audio_position report.
        p->source.reset();
        p->unfinished = false;
        break;
      }
      out[n] += *s * volume;
    }
    // Only samples actually taken count toward position, not the whole buffer.
    p->samples_played += n;
  }
  // Clamped after every source is summed, so loud sources together cannot leave the range -1 to 1.
  for (std::size_t i = 0; i < samples; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

namespace {

void SDLCALL device_callback(void* userdata, Uint8* stream, int len) {
  // len is in bytes: for example, 8192 bytes are 8192 / (4 * 2) = 1024 stereo float frames.
  const std::size_t frames = static_cast<std::size_t>(len) / (sizeof(float) * Pcm::kChannels);
  static_cast<AudioOutput*>(userdata)->render(reinterpret_cast<float*>(stream), frames);
}

}  // namespace

std::shared_ptr<AudioOutput> AudioOutput::detached() { return std::shared_ptr<AudioOutput>(new AudioOutput()); }

Result<std::shared_ptr<AudioOutput>> AudioOutput::open() {
  // SDL_GetError is read when the lambda is called, before SDL_QuitSubSystem, so the message keeps
  // the reason for the failure.
  auto message = [] { return fail(fmt::format("Не удалось открыть устройство звука. {}", SDL_GetError())); };
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return message();
  std::shared_ptr<AudioOutput> out(new AudioOutput());
  SDL_AudioSpec want{};
  want.freq = Pcm::kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = Pcm::kChannels;
  want.samples = 1024;
  want.callback = device_callback;
  // The callback receives the raw output pointer; the destructor closes the device before the
  // object goes away.
  want.userdata = out.get();
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts our format to the device's.
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (dev == 0) {
    auto f = message();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return f;
  }
  out->device_ = dev;
  // Unpausing the device starts the callback; with no players attached yet it renders silence.
  SDL_PauseAudioDevice(dev, 0);
  return out;
}

AudioOutput::~AudioOutput() {
  // Only an opened device has a subsystem reference to give back; a detached output never
  // initialized audio.
  if (device_ != 0) {
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

platform::Command audio_command(const Tools& tools, const MediaInfo& media, std::uint32_t audio_stream,
                                std::uint64_t start_ms) {
  auto cmd = ffmpeg_input_command(tools, media.path, start_ms, audio_stream);
  // The resample filter, two channels, 48000 Hz and raw f32le give exactly the interleaved float
  // stereo that Pcm and render assume.
  cmd.arg("-vn").arg("-af").arg("aresample=async=1:first_pts=0");
  cmd.arg("-ac").arg("2").arg("-ar").arg("48000");
  cmd.arg("-acodec").arg("pcm_f32le").arg("-f").arg("f32le").arg("pipe:1");
  return cmd;
}

Result<AudioPlayback> start_audio(const std::shared_ptr<AudioOutput>& output, const Tools& tools,
                                  const MediaInfo& media, std::uint32_t audio_stream, std::uint64_t start_ms,
                                  bool muted) {
  // primed is shared with the reader thread, which sets it once a block has been sent.
  auto primed = std::make_shared<std::atomic<bool>>(false);
  auto decoder = spawn_piped_decoder<SampleBlock>(
      audio_command(tools, media, audio_stream, start_ms), kSampleChannelCapacity,
      [primed](platform::PipeReader out, Sender<SampleBlock> tx) {
        read_pcm_blocks(std::move(out), std::move(tx), primed);
      });
  if (!decoder) return decoder.failure();
  auto player = std::make_unique<AudioPlayer>(output);
  // Paused and at the requested volume before the source is attached, so nothing is heard until
  // the caller plays.
  player->pause();
  player->set_volume(muted ? 0.0f : 1.0f);
  player->append(Pcm(std::move(decoder->receiver)));
  // Members are destroyed in reverse order, so the player is detached before the decoder process
  // goes.
  return AudioPlayback{std::move(decoder->process), std::move(player), std::move(primed)};
}

void set_muted(AudioPlayback& playback, bool muted) {
  if (playback.player) playback.player->set_volume(muted ? 0.0f : 1.0f);
}

std::optional<std::chrono::milliseconds> audio_position(const AudioPlayback& playback) {
  // Empty both when there is no player and once render has found the source ended.
  if (!playback.player || playback.player->empty()) return std::nullopt;
  return playback.player->position();
}

}  // namespace velko::media
