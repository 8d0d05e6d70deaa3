/*
 * Builds ffmpeg argument lists, one element per argument, for a trim of one segment, a split of a
 * whole source into numbered parts, and a remux of one join input, plus pieces the join builders
 * reuse. Each builder starts with push_common_head, adds the input and stream maps, then either
 * stream copy or an encoder block followed by push_encode_tail_args, and ends with the container
 * and the output file or pattern. Quality picks an H.264 bits-per-pixel factor or an AV1 CRF.
 */
#include "export/args.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace velko::exporting {

namespace fs = std::filesystem;

namespace {

double h264_bits_per_pixel(Quality q) {
  switch (q) {
    case Quality::Compact: return 0.05;
    case Quality::Balanced: return 0.09;
    case Quality::High: return 0.15;
  }
  return 0.09;
}

std::string_view av1_crf(Quality q) {
  switch (q) {
    case Quality::Compact: return "40";
    case Quality::Balanced: return "32";
    case Quality::High: return "24";
  }
  return "32";
}

constexpr double kDefaultFrameRate = 30.0;

void push_h264_args(platform::Command& cmd, double frame_rate, std::uint32_t w, std::uint32_t h, Quality q) {
  cmd.arg("-c:v").arg("libopenh264").arg("-b:v").arg(fmt::format("{}k", h264_bitrate_kbps(frame_rate, w, h, q)));
}

void push_input(platform::Command& cmd, const fs::path& input) {
  cmd.arg("-protocol_whitelist").arg("file,pipe").arg("-i").arg_path(input);
}

void push_maps(platform::Command& cmd, std::uint32_t video_stream) {
  // Keeps the one chosen video stream and every audio stream; the "?" makes a source without audio
  // acceptable. Chapters are dropped.
  cmd.arg("-map").arg(fmt::format("0:{}", video_stream)).arg("-map").arg("0:a?").arg("-map_chapters").arg("-1");
}

}  // namespace

void push_common_head(platform::Command& cmd) {
  for (std::string_view a : {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-xerror", "-abort_on",
                             "empty_output", "-progress", "pipe:1", "-stats_period", "0.2"})
    cmd.arg(a);
}

// Example: 83456 ms gives "83.456" and 5 ms gives "0.005"; the {:03} keeps the millisecond digits
// in place.
std::string seconds_text(std::uint64_t ms) { return fmt::format("{}.{:03}", ms / 1000, ms % 1000); }

std::uint64_t h264_bitrate_kbps(double frame_rate, std::uint32_t width, std::uint32_t height, Quality quality) {
  // NaN passes through the clamp on purpose: it ends in the fallback below.
  double fps = frame_rate;
  // The 1 to 240 fps clamp bounds the product. Example: 1920x1080 at 30 fps Balanced gives
  // 2,073,600 × 30 × 0.09 = 5,598,720 bit/s, returned as 5598.
  if (fps < 1.0) fps = 1.0;
  if (fps > 240.0) fps = 240.0;
  // Sides below 2, including an unknown 0, count as 2, so the pixel count is never zero; two
  // 32-bit sides cannot overflow 64 bits.
  const std::uint64_t pixels = std::uint64_t{std::max<std::uint32_t>(width, 2)} * std::max<std::uint32_t>(height, 2);
  const double bits = std::round(static_cast<double>(pixels) * fps * h264_bits_per_pixel(quality));
  if (!std::isfinite(bits)) return 256;
  std::uint64_t bps;
  // Casting a double at or above 2^64 to uint64_t is undefined, hence the saturation before the
  // cast.
  if (bits <= 0)
    bps = 0;
  else if (bits >= 18446744073709551616.0)
    bps = UINT64_MAX;
  else
    bps = static_cast<std::uint64_t>(bits);
  // Example: a 2x2 Compact frame at 1 fps computes 0 bit/s, is raised to 256,000 and returns 256.
  bps = std::clamp<std::uint64_t>(bps, 256'000, 40'000'000);
  return bps / 1000;
}

unsigned av1_thread_count(unsigned logical_processors) {
  // Example: 16 logical processors give 8, 6 give 3, and 1 or 0 give 1 after the clamp.
  return std::clamp(logical_processors / 2, 1u, 8u);
}

void push_av1_args(platform::Command& cmd, VideoCodec codec, Quality quality, unsigned logical_processors) {
  const unsigned n = av1_thread_count(logical_processors);
  // Only Av1Svt selects SVT-AV1, which takes its thread count through -svtav1-params; in the
  // libaom branch, -b:v 0 leaves the CRF as the only rate control.
  if (codec == VideoCodec::Av1Svt) {
    cmd.arg("-c:v").arg("libsvtav1").arg("-preset").arg("8").arg("-crf").arg(av1_crf(quality));
    cmd.arg("-svtav1-params").arg(fmt::format("lp={}", n));
  } else {
    cmd.arg("-c:v").arg("libaom-av1").arg("-cpu-used").arg("6").arg("-crf").arg(av1_crf(quality));
    cmd.arg("-b:v").arg("0").arg("-row-mt").arg("1").arg("-threads:v").arg(fmt::format("{}", n));
  }
}

void push_encode_tail_args(platform::Command& cmd, std::uint32_t width, std::uint32_t height, bool intermediate) {
  // Zero (unknown) or odd sides get a pad that rounds each side up to even, as 4:2:0 needs; e.g.
  // 1281x721 becomes 1282x722.
  if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0)
    cmd.arg("-vf").arg("pad=ceil(iw/2)*2:ceil(ih/2)*2");
  cmd.arg("-pix_fmt").arg("yuv420p").arg("-fps_mode").arg("passthrough");
  // Intermediate parts get 16-bit PCM that starts at zero and is padded with silence; results get
  // 192k AAC.
  if (intermediate)
    cmd.arg("-c:a").arg("pcm_s16le").arg("-af").arg("aresample=async=1:first_pts=0,apad");
  else
    cmd.arg("-c:a").arg("aac").arg("-b:a").arg("192k");
}

namespace {

// The encoder of a re-encoded item and its settings.
void push_video_encoder(platform::Command& cmd, const ExportItem& item, unsigned logical_processors) {
  if (item.codec == VideoCodec::H264)
    push_h264_args(cmd, item.frame_rate.value_or(kDefaultFrameRate), item.width, item.height, item.quality);
  else
    push_av1_args(cmd, item.codec, item.quality, logical_processors);
}

}  // namespace

platform::Command build_trim_args(const fs::path& ffmpeg, const ExportItem& item, const fs::path& output,
                                  bool intermediate, unsigned logical_processors) {
  platform::Command cmd;
  cmd.program = ffmpeg;
  push_common_head(cmd);
  cmd.arg("-protocol_whitelist").arg("file,pipe");
  // -ss before -i seeks in the input; -t after it limits the output to end_ms - start_ms from that
  // point.
  cmd.arg("-ss").arg(seconds_text(item.start_ms));
  cmd.arg("-i").arg_path(item.source);
  cmd.arg("-t").arg(seconds_text(item.end_ms - item.start_ms));
  push_maps(cmd, item.video_stream);
  if (item.codec == VideoCodec::Copy) {
    cmd.arg("-c").arg("copy").arg("-avoid_negative_ts").arg("make_zero");
  } else {
    push_video_encoder(cmd, item, logical_processors);
    push_encode_tail_args(cmd, item.width, item.height, intermediate);
  }
  // Intermediate stream copies stay MP4 unless the item is Matroska; run_segments_join picks the
  // part extension by the same rule.
  if (intermediate) {
    // Re-encoded parts carry PCM audio, which MP4 cannot hold.
    cmd.arg("-f").arg(item.codec == VideoCodec::Copy && !item.matroska ? "mp4" : "matroska");
  } else if (item.matroska) {
    cmd.arg("-f").arg("matroska");
  } else {
    cmd.arg("-movflags").arg("+faststart").arg("-f").arg("mp4");
  }
  cmd.arg_path(output);
  return cmd;
}

platform::Command build_split_args(const fs::path& ffmpeg, const ExportItem& item, std::uint64_t part_ms,
                                   const fs::path& working_dir, unsigned logical_processors) {
  platform::Command cmd;
  cmd.program = ffmpeg;
  // The output pattern at the end is relative, so the working folder decides where the parts land.
  cmd.cwd = working_dir;
  push_common_head(cmd);
  push_input(cmd, item.source);
  push_maps(cmd, item.video_stream);
  if (item.codec == VideoCodec::Copy) {
    cmd.arg("-c").arg("copy");
  } else {
    push_video_encoder(cmd, item, logical_processors);
    push_encode_tail_args(cmd, item.width, item.height, false);
    // Re-encoding forces a key frame at every multiple of part_ms, e.g. 60000 gives
    // "expr:gte(t,n_forced*60.000)", so each cut can open a part; stream copy can cut only at
    // existing key frames.
    cmd.arg("-force_key_frames").arg(fmt::format("expr:gte(t,n_forced*{})", seconds_text(part_ms)));
    const bool usable_rate = item.frame_rate && std::isfinite(*item.frame_rate) && *item.frame_rate > 0;
    // The allowed cut drift is one frame, e.g. 0.033 s at 30 fps, or 0.050 s when the rate is
    // missing, non-finite or not positive.
    const double tolerance = usable_rate ? 1.0 / *item.frame_rate : 0.05;
    cmd.arg("-segment_time_delta").arg(fmt::format("{:.3f}", tolerance));
  }
  cmd.arg("-f").arg("segment").arg("-segment_time").arg(seconds_text(part_ms));
  cmd.arg("-segment_start_number").arg("1").arg("-reset_timestamps").arg("1").arg("-reference_stream").arg("v:0");
  cmd.arg("-segment_format").arg(item.matroska ? "matroska" : "mp4");
  cmd.arg(fmt::format("part-%06d.{}", item.matroska ? "mkv" : "mp4"));
  return cmd;
}

platform::Command build_remux_args(const fs::path& ffmpeg, const JoinInput& input, const fs::path& output) {
  platform::Command cmd;
  cmd.program = ffmpeg;
  push_common_head(cmd);
  push_input(cmd, input.path);
  push_maps(cmd, input.video_stream);
  cmd.arg("-c").arg("copy").arg("-f").arg("matroska");
  cmd.arg_path(output);
  return cmd;
}

platform::Command with_single_threaded_decoding(platform::Command cmd) {
  // Every "-i" is ours: no value of an option we write is that text.
  const platform::OsString input = platform::to_os("-i");
  std::vector<platform::OsString> args;
  args.reserve(cmd.args.size() + 4);
  // Each "-i" gets "-threads" "1" just before it, which makes the setting an input option of that
  // input; a three-input exact join gains six arguments.
  for (auto& a : cmd.args) {
    if (a == input) {
      args.push_back(platform::to_os("-threads"));
      args.push_back(platform::to_os("1"));
    }
    args.push_back(std::move(a));
  }
  cmd.args = std::move(args);
  return cmd;
}

std::vector<std::string> args_utf8(const platform::Command& cmd) {
  std::vector<std::string> out;
  out.reserve(cmd.args.size());
  for (const auto& a : cmd.args) out.push_back(platform::from_os(a));
  return out;
}

}  // namespace velko::exporting
