#include "media/player.hpp"

#include <fmt/format.h>

#include "common/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velko::media {

namespace {

using std::chrono::milliseconds;

constexpr auto kFirstFrameLimit = std::chrono::seconds(20);
constexpr auto kPrimingLimit = milliseconds(450);
constexpr auto kPollDelay = milliseconds(16);
constexpr int kFramesPerCall = 12;

std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::duration_cast<milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t clamp_to_duration(const Player& p, std::uint64_t ms) {
  return p.media && p.media->duration_ms ? std::min(ms, *p.media->duration_ms) : ms;
}

void show_frame(Player& p, std::optional<PreviewFrame>& frame, PlayerContext& ctx) {
  if (!frame) return;
  std::span<const std::uint8_t> pixels(frame->rgba);
  if (!p.texture)
    p.texture = ctx.textures.create(kPreviewTextureName, frame->width, frame->height, pixels);
  else
    ctx.textures.replace(*p.texture, frame->width, frame->height, pixels);
  frame.reset();
}

void start_session(Player& p, PlayerContext& ctx, const std::optional<Tools>& tools) {
  const bool play = p.restart_play;
  p.restart_at.reset();
  if (!tools) {
    p.error = "FFmpeg для предпросмотра недоступен.";
    return;
  }
  const MediaInfo& media = *p.media;
  const double rate = preview_rate(media.frame_rate);
  const std::uint64_t interval = preview_interval_ms(rate);
  std::uint64_t start = p.position_ms;
  // A paused preview shows the frame on screen at the position; a preview at
  // the very end, paused or playing, still needs a frame to show.
  if (!play)
    start = paused_start_ms(media, start);
  else if (media.duration_ms)
    start = std::min(start, *media.duration_ms > interval ? *media.duration_ms - interval : 0);
  const PreviewSize size = preview_size(media);

  Repaint repaint = ctx.repaint;
  auto frames = spawn_piped_decoder<PreviewFrame>(
      preview_command(*tools, media, start, size, play, rate), kFrameChannelCapacity,
      [repaint, size, rate, start](platform::PipeReader out, Sender<PreviewFrame> tx) {
        read_preview_frames(std::move(out), std::move(tx), repaint, size.width, size.height, rate, start);
      });
  if (!frames) {
    p.error = frames.error();
    return;
  }
  const TimePoint started_at = ctx.clock.now();

  std::optional<AudioPlayback> audio;
  if (play && media.audio_stream) {
    if (!p.output) {
      auto opened = ctx.open_audio ? ctx.open_audio() : AudioOutput::open();
      if (opened)
        p.output = std::move(*opened);
      else
        p.audio_notice = opened.error();
    }
    if (p.output) {
      auto started = start_audio(p.output, *tools, media, *media.audio_stream, start, p.muted);
      if (started)
        audio = std::move(*started);
      else
        p.audio_notice = started.error();
    }
  }

  PreviewSession s;
  s.frames = std::move(*frames);
  s.audio = std::move(audio);
  s.started_at = started_at;
  s.start_ms = start;
  s.last_pts_ms = start;
  s.interval_ms = interval;
  s.playing = play;
  p.session.emplace(std::move(s));
}

void fail_first_frame(Player& p) {
  p.session->reader_ended = true;
  p.error = "FFmpeg не смог прочитать кадр для предпросмотра.";
  p.session.reset();
}

}  // namespace

bool Player::is_playing() const { return (session && session->playing) || (restart_at && restart_play); }

PreviewSize preview_size(double width, double height) {
  const double w = std::isfinite(width) ? std::max(width, 1.0) : 1.0;
  const double h = std::isfinite(height) ? std::max(height, 1.0) : 1.0;
  const double s = std::min({960.0 / w, 540.0 / h, 1.0});
  auto even = [](double v) {
    auto n = static_cast<std::size_t>(std::floor(v / 2)) * 2;
    return std::max<std::size_t>(n, 2);
  };
  return {even(w * s), even(h * s)};
}

PreviewSize preview_size(const MediaInfo& media) {
  // Anamorphic video (a DVD, an HDV clip) has pixels that are not square: its
  // shape on screen is the display size stretched by the pixel shape.
  const DisplayShape shape = display_shape(media);
  return preview_size(shape.width, shape.height);
}

double preview_rate(const std::optional<double>& frame_rate) {
  double r = frame_rate.value_or(30.0);
  if (!std::isfinite(r)) r = 30.0;
  return std::clamp(r, 1.0, 60.0);
}

std::uint64_t preview_interval_ms(double rate) { return checked_ms(std::ceil(1000.0 / rate)); }

std::uint64_t frame_time_ms(std::uint64_t index, double rate) {
  // A time that is a whole number of ms must not fall a ms short by rounding.
  const double exact = static_cast<double>(index) * 1000.0 / rate;
  const double t = std::floor(exact + 1e-7 + exact * 1e-13);
  if (!(t < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return t <= 0 ? 0 : static_cast<std::uint64_t>(t);
}

std::uint64_t frame_at(std::uint64_t position_ms, double rate) {
  // The frames that start before position + 1 ms, less one; the estimate is off
  // only by rounding, which a few corrections settle.
  const double estimate = std::floor((static_cast<double>(position_ms) + 1.0) * rate / 1000.0);
  std::uint64_t k = !(estimate > 0) ? 0 : estimate >= 9e18 ? 9'000'000'000'000'000'000ull
                                                            : static_cast<std::uint64_t>(estimate);
  for (int i = 0; i < 4 && k > 0 && frame_time_ms(k, rate) > position_ms; ++i) --k;
  for (int i = 0; i < 4 && frame_time_ms(k + 1, rate) <= position_ms; ++i) ++k;
  return k;
}

namespace {

// The frame a paused preview shows at the position. Near the end it is the last
// frame that starts a whole frame interval (in whole ms) before the duration,
// so that a duration rounded either way still leaves a frame to decode.
std::uint64_t shown_frame(const MediaInfo& media, std::uint64_t position_ms, double rate) {
  std::uint64_t k = frame_at(position_ms, rate);
  if (media.duration_ms) {
    const double interval = std::floor(1000.0 / rate);
    const std::uint64_t back = interval >= 1 ? checked_ms(interval) : 1;
    k = std::min(k, frame_at(sub_saturating(*media.duration_ms, back), rate));
  }
  return k;
}

}  // namespace

std::optional<std::uint64_t> frame_step_target(const MediaInfo& media, std::uint64_t position_ms, int direction) {
  if (!usable_frame_rate(media.frame_rate)) return std::nullopt;
  const double rate = *media.frame_rate;
  const std::uint64_t k = shown_frame(media, position_ms, rate);
  if (direction >= 0) return std::max(frame_time_ms(k + 1, rate), add_saturating(position_ms, 1));
  if (k == 0 || position_ms == 0) return 0;
  return std::min(frame_time_ms(k - 1, rate), position_ms - 1);
}

std::uint64_t paused_start_ms(const MediaInfo& media, std::uint64_t position_ms) {
  if (usable_frame_rate(media.frame_rate))
    return frame_time_ms(shown_frame(media, position_ms, *media.frame_rate), *media.frame_rate);
  const std::uint64_t interval = preview_interval_ms(preview_rate(media.frame_rate));
  if (media.duration_ms) return std::min(position_ms, sub_saturating(*media.duration_ms, interval));
  return position_ms;
}

std::uint64_t frame_middle_ms(std::uint64_t index, double rate) {
  const double exact = (static_cast<double>(index) + 0.5) * 1000.0 / rate;
  const double t = std::floor(exact);
  if (!(t < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return t <= 0 ? 0 : static_cast<std::uint64_t>(t);
}

PlayheadMarks playhead_marks(const MediaInfo& media, std::uint64_t position_ms) {
  const bool at_end = media.duration_ms && position_ms >= *media.duration_ms;
  if (at_end || !usable_frame_rate(media.frame_rate)) return {position_ms, position_ms};
  const double rate = *media.frame_rate;
  const std::uint64_t k = shown_frame(media, position_ms, rate);
  std::uint64_t end = frame_middle_ms(k, rate);
  if (media.duration_ms) end = std::min(end, *media.duration_ms);
  return {frame_time_ms(k, rate), end};
}

std::uint64_t new_segment_start_ms(const MediaInfo& media, std::uint64_t position_ms) {
  if (media.duration_ms && position_ms >= *media.duration_ms) return 0;
  return playhead_marks(media, position_ms).start_ms;
}

std::string preview_filter(PreviewSize size, bool playing, double rate) {
  // The first scale makes the pixels square (it passes square ones through
  // untouched), so the fit below keeps the shape the video has on screen.
  std::string f = fmt::format(
      "scale=iw*sar:ih,"
      "scale={0}:{1}:force_original_aspect_ratio=decrease:force_divisible_by=2,pad={0}:{1}:(ow-iw)/2:(oh-ih)/2,"
      "setsar=1",
      size.width, size.height);
  if (playing) return fmt::format("fps={:.8f}:start_time=0,", rate) + f;
  return f;
}

platform::Command preview_command(const Tools& tools, const MediaInfo& media, std::uint64_t start_ms,
                                  PreviewSize size, bool playing, double rate) {
  auto cmd = ffmpeg_input_command(tools, media.path, start_ms, media.video_stream);
  cmd.arg("-an").arg("-vf").arg(preview_filter(size, playing, rate));
  cmd.arg("-threads:v").arg("1").arg("-pix_fmt").arg("rgba");
  if (!playing) cmd.arg("-frames:v").arg("1");
  cmd.arg("-f").arg("rawvideo").arg("pipe:1");
  return cmd;
}

void load_media(Player& player, std::optional<MediaInfo> media, PlayerContext& ctx) {
  player.media = std::move(media);
  player.at_end = false;
  if (player.texture) ctx.textures.release(*player.texture);
  player.texture.reset();
  player.session.reset();
  player.restart_at.reset();
  player.error.reset();
  player.audio_notice.reset();
  player.position_ms = 0;
  if (player.media) restart_preview(player, false, milliseconds(0), ctx);
}

void restart_preview(Player& player, bool play, milliseconds delay, PlayerContext& ctx) {
  player.at_end = false;
  player.error.reset();
  player.audio_notice.reset();
  player.session.reset();
  player.restart_at = ctx.clock.now() + delay;
  player.restart_play = play;
  ctx.repaint.request_after(delay);
}

namespace {

// Step A: a pending restart. False while it is not yet due (a repaint is asked
// for the time left); once due, the new session is started.
bool start_due_restart(Player& p, PlayerContext& ctx, const std::optional<Tools>& tools) {
  if (!p.restart_at) return true;
  const TimePoint now = ctx.clock.now();
  if (*p.restart_at > now) {
    ctx.repaint.request_after(std::chrono::ceil<milliseconds>(*p.restart_at - now));
    return false;
  }
  start_session(p, ctx, tools);
  return true;
}

// Step B.1: until the first frame is there, nothing else happens. False while
// waiting for it, or when the decoder gave up (the session is then dropped).
bool take_first_frame(Player& p, PlayerContext& ctx, std::optional<PreviewFrame>& latest) {
  PreviewSession& s = *p.session;
  if (s.first_frame_seen) return true;
  PreviewFrame f;
  switch (s.frames.receiver.try_recv(f)) {
    case TryRecv::Value:
      s.first_frame_seen = true;
      s.last_pts_ms = f.pts_ms;
      latest = std::move(f);
      return true;
    case TryRecv::Closed:
      fail_first_frame(p);
      return false;
    case TryRecv::Empty:
      break;
  }
  if (s.reader_ended || ctx.clock.now() - s.started_at > kFirstFrameLimit)
    fail_first_frame(p);
  else
    ctx.repaint.request_after(kPollDelay);
  return false;
}

// Step B.3: the play clock starts with the first frame, or once the sound is
// primed (at most kPrimingLimit after the start). False while it waits.
bool start_play_clock(PreviewSession& s, TimePoint now, PlayerContext& ctx) {
  if (s.clock_start) return true;
  if (s.audio && !s.audio->primed->load() && now - s.started_at < kPrimingLimit) {
    ctx.repaint.request_after(kPollDelay);
    return false;
  }
  if (s.audio) s.audio->player->play();
  s.clock_start = now;
  return true;
}

// Step B.4: the position follows what was heard, else the wall clock; it never goes back.
void advance_position(Player& p, const PreviewSession& s, TimePoint now) {
  std::optional<milliseconds> heard;
  if (s.audio) heard = audio_position(*s.audio);
  const std::uint64_t elapsed =
      heard ? static_cast<std::uint64_t>(std::max<std::int64_t>(heard->count(), 0)) : whole_ms(now - *s.clock_start);
  p.position_ms = std::max(p.position_ms, clamp_to_duration(p, add_saturating(s.start_ms, elapsed)));
}

// Step B.5: takes the frames that are due, at most kFramesPerCall; only the
// latest is kept to be shown, older ones are skipped.
void take_due_frames(Player& p, PreviewSession& s, std::optional<PreviewFrame>& latest) {
  for (int i = 0; i < kFramesPerCall; ++i) {
    if (!s.pending && !s.reader_ended) {
      PreviewFrame f;
      switch (s.frames.receiver.try_recv(f)) {
        case TryRecv::Value:
          s.pending = std::move(f);
          break;
        case TryRecv::Closed:
          s.reader_ended = true;
          break;
        case TryRecv::Empty:
          break;
      }
    }
    if (!s.pending || s.pending->pts_ms > p.position_ms) break;
    s.last_pts_ms = s.pending->pts_ms;
    latest = std::move(s.pending);
    s.pending.reset();
  }
}

// The end of a playback: the duration reached, or without one, the decoder
// done and one frame interval past its last frame with the sound played out.
bool playback_finished(const Player& p, const PreviewSession& s) {
  const auto& duration = p.media->duration_ms;
  if (s.reader_ended && !s.pending && !duration)
    return p.position_ms >= add_saturating(s.last_pts_ms, s.interval_ms) && (!s.audio || !audio_position(*s.audio));
  return duration && p.position_ms >= *duration;
}

}  // namespace

void update_player(Player& p, PlayerContext& ctx, const std::optional<Tools>& tools) {
  if (!p.media) return;
  if (!start_due_restart(p, ctx, tools) || !p.session) return;
  std::optional<PreviewFrame> latest;
  if (!take_first_frame(p, ctx, latest)) return;
  PreviewSession& s = *p.session;

  // A paused preview ends as soon as its one frame is shown.
  if (!s.playing) {
    show_frame(p, latest, ctx);
    p.session.reset();
    return;
  }

  const TimePoint now = ctx.clock.now();
  if (!start_play_clock(s, now, ctx)) {
    show_frame(p, latest, ctx);  // the first frame shows while the clock waits
    return;
  }
  advance_position(p, s, now);
  take_due_frames(p, s, latest);
  const bool finished = playback_finished(p, s);
  ctx.repaint.request_after(kPollDelay);

  show_frame(p, latest, ctx);
  if (finished) {
    if (p.media->duration_ms) p.position_ms = *p.media->duration_ms;
    p.at_end = true;
    p.session.reset();
  }
}

void perform_player_action(Player& p, const PlayerAction& action, PlayerContext& ctx) {
  using Kind = PlayerAction::Kind;
  if (action.kind == Kind::OpenAddVideo || action.kind == Kind::None) return;
  if (action.kind == Kind::ToggleMute) {
    p.muted = !p.muted;
    if (p.session && p.session->audio) set_muted(*p.session->audio, p.muted);
    return;
  }
  if (!p.media) return;
  switch (action.kind) {
    case Kind::Seek: {
      const bool play = p.is_playing();
      p.position_ms = clamp_to_duration(p, action.position_ms);
      restart_preview(p, play, kSeekDebounce, ctx);
      break;
    }
    case Kind::SeekAndPause:
      p.position_ms = clamp_to_duration(p, action.position_ms);
      restart_preview(p, false, milliseconds(0), ctx);
      break;
    case Kind::StepFrame: {
      // Onto the next or previous frame's own time, so that every frame is reached once.
      const auto target = frame_step_target(*p.media, p.position_ms, action.direction);
      if (!target) break;
      p.position_ms = clamp_to_duration(p, *target);
      restart_preview(p, false, kSeekDebounce, ctx);
      break;
    }
    case Kind::TogglePlay:
      if (p.is_playing()) {
        p.session.reset();
        p.restart_at.reset();
      } else {
        // Past the end there is nothing to decode, with or without a known duration.
        if (p.at_end || (p.media->duration_ms && p.position_ms >= *p.media->duration_ms)) p.position_ms = 0;
        restart_preview(p, true, milliseconds(0), ctx);
      }
      break;
    case Kind::OpenAddVideo:
    case Kind::ToggleMute:
    case Kind::None:
      break;
  }
}

}  // namespace velko::media
