#pragma once
// The preview player: one paused frame or a playing picture with sound, each
// from fresh ffmpeg decoders started at the wanted position.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/repaint.hpp"
#include "common/result.hpp"
#include "media/audio.hpp"
#include "media/decoder.hpp"
#include "media/probe.hpp"
#include "media/tools.hpp"

namespace velko::media {

using TimePoint = std::chrono::steady_clock::time_point;
using TextureHandle = std::uint64_t;

inline constexpr std::string_view kPreviewTextureName = "video-preview";

// Where the player's pictures go: GUI textures made from straight (not
// premultiplied) RGBA rows, with linear filtering both ways, clamped edges
// and no mipmaps.
class TextureSink {
 public:
  virtual ~TextureSink() = default;
  virtual TextureHandle create(std::string_view name, std::size_t width, std::size_t height,
                               std::span<const std::uint8_t> rgba) = 0;
  // Replaces the image of a texture made by create, in place.
  virtual void replace(TextureHandle texture, std::size_t width, std::size_t height,
                       std::span<const std::uint8_t> rgba) = 0;
  virtual void release(TextureHandle texture) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

class SteadyClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

// What the player uses of the GUI. The repaint request may be called from the decoder threads.
struct PlayerContext {
  TextureSink& textures;
  Repaint repaint;
  const Clock& clock;
  // Opens the sound device the first time a playback with sound starts.
  std::function<Result<std::shared_ptr<AudioOutput>>()> open_audio = [] { return AudioOutput::open(); };
};

struct PreviewSession {
  PipedDecoder<PreviewFrame> frames;
  std::optional<AudioPlayback> audio;
  std::optional<PreviewFrame> pending;
  TimePoint started_at;
  std::optional<TimePoint> clock_start;
  std::uint64_t start_ms = 0;
  std::uint64_t last_pts_ms = 0;
  std::uint64_t interval_ms = 0;
  bool playing = false;
  bool first_frame_seen = false;
  bool reader_ended = false;
};

struct Player {
  std::optional<MediaInfo> media;
  std::optional<TextureHandle> texture;
  std::optional<PreviewSession> session;
  std::shared_ptr<AudioOutput> output;  // empty until a playback with sound opens it
  std::optional<std::string> error;
  std::optional<std::string> audio_notice;
  std::optional<TimePoint> restart_at;
  bool restart_play = false;
  std::uint64_t position_ms = 0;
  bool muted = false;
  // A playback ran to its end (also one without a known duration): playing
  // again starts from 0.
  bool at_end = false;

  // Playing, or about to play once the pending restart is due.
  bool is_playing() const;
};

// A transport request of the workspace controls; the codes are the workspace's.
// Every frame starts with None; a later write in the frame replaces an earlier one.
struct PlayerAction {
  enum class Kind : std::uint8_t {
    OpenAddVideo = 0,
    Seek = 1,
    SeekAndPause = 2,
    StepFrame = 3,
    TogglePlay = 4,
    ToggleMute = 5,
    None = 255,
  };
  Kind kind = Kind::None;
  std::uint64_t position_ms = 0;  // Seek, SeekAndPause
  int direction = 0;              // StepFrame: negative back, otherwise forward

  static PlayerAction none() { return {Kind::None}; }
  static PlayerAction open_add_video() { return {Kind::OpenAddVideo}; }
  static PlayerAction seek(std::uint64_t ms) { return {Kind::Seek, ms}; }
  static PlayerAction seek_and_pause(std::uint64_t ms) { return {Kind::SeekAndPause, ms}; }
  static PlayerAction step_frame(int direction) { return {Kind::StepFrame, 0, direction}; }
  static PlayerAction toggle_play() { return {Kind::TogglePlay}; }
  static PlayerAction toggle_mute() { return {Kind::ToggleMute}; }
  bool operator==(const PlayerAction&) const = default;
};

inline constexpr std::chrono::milliseconds kSeekDebounce{70};

// Replaces the loaded video; a new one shows its first frame.
void load_media(Player& player, std::optional<MediaInfo> media, PlayerContext& ctx);
// Throws the decoders away and starts fresh ones after the delay (under 1 s).
void restart_preview(Player& player, bool play, std::chrono::milliseconds delay, PlayerContext& ctx);
// Once per drawn UI frame, before the workspace is drawn.
void update_player(Player& player, PlayerContext& ctx, const std::optional<Tools>& tools);
// Carries out a transport request; OpenAddVideo is the App's and leaves the player alone.
void perform_player_action(Player& player, const PlayerAction& action, PlayerContext& ctx);

struct PreviewSize {
  std::size_t width = 0;
  std::size_t height = 0;
  bool operator==(const PreviewSize&) const = default;
};
// Fits the display size into 960 × 540 without enlarging; even, at least 2.
PreviewSize preview_size(double width, double height);
// The preview size of a video from its shape on screen (display_shape).
PreviewSize preview_size(const MediaInfo& media);
// The frame rate the preview decodes at, 1 to 60; 30 when unknown.
double preview_rate(const std::optional<double>& frame_rate);
std::uint64_t preview_interval_ms(double rate);

// Frame times on the grid of a constant rate, in whole milliseconds like every
// position: frame k starts at k × 1000 / rate, the fraction dropped, so that a
// cut made at that time begins with that frame. Rates must be finite and positive.
std::uint64_t frame_time_ms(std::uint64_t index, double rate);
// The frame on screen at the position: the last one whose time is not after it.
std::uint64_t frame_at(std::uint64_t position_ms, double rate);
// Where a frame step lands: on the time of the frame after (direction zero or
// positive) or before the one the paused preview shows, always at least 1 ms
// away; 0 going back from the first frame. Nothing without a usable frame rate.
std::optional<std::uint64_t> frame_step_target(const MediaInfo& media, std::uint64_t position_ms, int direction);
// Where the paused preview decodes from to show the frame on screen at the
// position; near the end, the last frame before the duration.
std::uint64_t paused_start_ms(const MediaInfo& media, std::uint64_t position_ms);

// The bounds the segment editor's position buttons store: the frame on screen
// at the position is the first frame a start exports and the last one an end
// exports. A start lies on that frame's time, which a decoding seek (-ss before
// -i) begins with. An end lies in the middle of that frame: ffmpeg's -t keeps
// the frames that begin less than the duration after the first one (a whole ms
// short of the frame's time at most, by rounding), so half a frame either side
// keeps the cut on that frame at every rate. Without a usable frame rate, and
// at or past the duration, both are the position itself.
struct PlayheadMarks {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const PlayheadMarks&) const = default;
};
PlayheadMarks playhead_marks(const MediaInfo& media, std::uint64_t position_ms);
// Where a segment added at the position starts: the start mark, so that it
// begins on the frame on screen as a start set there does; 0 at or past the
// duration, where nothing would be left for it.
std::uint64_t new_segment_start_ms(const MediaInfo& media, std::uint64_t position_ms);
// The middle of frame k, in whole ms rounded down.
std::uint64_t frame_middle_ms(std::uint64_t index, double rate);
std::string preview_filter(PreviewSize size, bool playing, double rate);
platform::Command preview_command(const Tools& tools, const MediaInfo& media, std::uint64_t start_ms,
                                  PreviewSize size, bool playing, double rate);

}  // namespace velko::media
