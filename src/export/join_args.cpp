/*
 * Builds the ffmpeg pieces for both join kinds. The fast path writes an ffconcat manifest of bare
 * part names and a concat-demuxer command that reads it, copying video and, for re-encoded parts,
 * turning their PCM audio into AAC. The exact path builds one filter graph that normalises each
 * input's timing, rate, size and audio, concatenates the inputs and re-encodes. Verbatim path
 * prefixes are stripped before the manifest path reaches ffmpeg.
 */
#include "export/join_args.hpp"

#include <fmt/format.h>

#include <cmath>

#include "common/text.hpp"
#include "export/args.hpp"
#include "export/scratch.hpp"
#include "platform/files.hpp"

namespace velko::exporting {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoParts = "Для склейки нужна хотя бы одна часть.";

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Bare names only: the concat demuxer's safe mode accepts them and no quote can
// end the manifest's 'file' line early.
bool is_manifest_name(std::string_view name) {
  // A leading dot is refused, which also excludes "." and "..". Example: "part-000001.mkv" passes,
  // while "a b.mkv" and "../x" fail.
  if (name.empty() || name.front() == '.') return false;
  for (char c : name)
    if (!is_ascii_alnum(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

bool is_ascii_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

void push_container(platform::Command& cmd, bool matroska) {
  if (matroska)
    cmd.arg("-f").arg("matroska");
  else
    cmd.arg("-movflags").arg("+faststart").arg("-f").arg("mp4");
}

}  // namespace

Result<fs::path> write_ffconcat_manifest(const fs::path& folder, const std::vector<std::string>& part_names) {
  if (part_names.empty()) return fail(std::string(kNoParts));
  std::string text = "ffconcat version 1.0\n";
  // Every name is checked before the single write, so a refused name leaves no partial manifest.
  for (const auto& name : part_names) {
    if (!is_manifest_name(name)) return fail("Имя части манифеста должно быть относительным ASCII-именем.");
    text += "file '";
    text += name;
    text += "'\n";
  }
  fs::path manifest = folder / platform::path_from_utf8(kManifestName);
  if (platform::OsErrorCode err = platform::write_whole_file(manifest, text)) return fail(platform::os_error_text(err));
  return manifest;
}

Result<fs::path> write_parts_manifest(const fs::path& folder, std::uint64_t count, std::string_view extension) {
  // Leading dots are dropped, so ".mkv" and "mkv" both give "mkv"; an empty or all-dot extension
  // ends up empty and is refused.
  std::size_t first = extension.find_first_not_of('.');
  std::string_view ext = first == std::string_view::npos ? std::string_view() : extension.substr(first);
  bool ascii = !ext.empty();
  for (char c : ext) ascii = ascii && is_ascii_alnum(c);
  if (!ascii) return fail("Расширение частей должно быть ASCII: буквы и цифры без разделителей.");
  // The extension is checked before the count, so a bad extension is reported even when count is
  // zero.
  if (count == 0) return fail(std::string(kNoParts));
  return write_ffconcat_manifest(folder, part_file_names(1, count, ext));
}

void to_backslash_path(std::u16string_view units, std::u16string& out) {
  for (char16_t c : units) out.push_back(c == u'/' ? u'\\' : c);
}

std::u16string manifest_path_text(std::u16string_view path) {
  constexpr std::u16string_view kVerbatim = u"\\\\?\\";
  if (path.substr(0, kVerbatim.size()) != kVerbatim) return std::u16string(path);
  std::u16string_view rest = path.substr(kVerbatim.size());
  std::u16string out;
  // Example: \\?\UNC\srv\share\a.ffconcat becomes \\srv\share\a.ffconcat; rest must hold more than
  // the four units of "UNC\".
  if (rest.size() > 4 && (rest[0] == u'U' || rest[0] == u'u') && (rest[1] == u'N' || rest[1] == u'n') &&
      (rest[2] == u'C' || rest[2] == u'c') && rest[3] == u'\\') {
    out = u"\\\\";
    to_backslash_path(rest.substr(4), out);
    return out;
  }
  // Example: \\?\C:/dir/list.ffconcat becomes C:\dir\list.ffconcat; any other verbatim form keeps
  // its prefix.
  if (rest.size() >= 3 && is_ascii_letter(rest[0]) && rest[1] == u':' && (rest[2] == u'\\' || rest[2] == u'/')) {
    to_backslash_path(rest, out);
    return out;
  }
  return std::u16string(path);
}

platform::OsString manifest_path_arg(const fs::path& path) {
  const std::u16string units = text::utf8_to_utf16(platform::path_to_utf8(path));
  const std::u16string text = manifest_path_text(units);
  // Only a path that loses its prefix changes; every other path goes exactly as it is.
  if (text == units) return path.native();
  return platform::to_os(text::utf16_to_utf8(text));
}

platform::Command build_concat_args(const fs::path& ffmpeg, const ExportItem& first, const fs::path& manifest,
                                    const fs::path& output) {
  platform::Command cmd;
  cmd.program = ffmpeg;
  push_common_head(cmd);
  // -safe 1 makes the demuxer accept only the bare relative names that the manifest writers allow.
  cmd.arg("-protocol_whitelist").arg("file,pipe").arg("-f").arg("concat").arg("-safe").arg("1").arg("-i");
  cmd.args.push_back(manifest_path_arg(manifest));
  cmd.arg("-map").arg("0:v:0").arg("-map").arg("0:a?").arg("-map_chapters").arg("-1");
  // Copy parts are joined as they are; re-encoded parts keep their video, and their PCM audio is
  // converted to AAC here.
  if (first.codec == VideoCodec::Copy)
    cmd.arg("-c").arg("copy");
  else
    cmd.arg("-c:v").arg("copy").arg("-c:a").arg("aac").arg("-b:a").arg("192k");
  push_container(cmd, first.matroska);
  cmd.arg_path(output);
  return cmd;
}

std::string exact_join_rate_text(double frame_rate) {
  // A rate that is not a positive number, or rounds to zero, would give the
  // fps filter nothing it can use; 30 is the plan's own fallback.
  if (!std::isfinite(frame_rate) || frame_rate <= 0) return "30";
  // Example: 29.97002997 formats as "29.970030" and trims to "29.97003"; 30.0 trims to "30"; 1e-7
  // formats as "0.000000", trims to "0" and falls back to "30".
  std::string text = fmt::format("{:.6f}", frame_rate);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty() || text == "0") return "30";
  return text;
}

Result<platform::Command> build_exact_join_args(const fs::path& ffmpeg, const ExportItem& first, const JoinPlan& plan,
                                                const fs::path& output, unsigned logical_processors) {
  if (plan.codec == VideoCodec::Copy) return fail("Внутренняя ошибка: точная склейка не копирует потоки.");

  const std::string fps = exact_join_rate_text(plan.frame_rate);
  std::string graph;
  std::string concat_inputs;
  for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
    const JoinInput& in = plan.inputs[i];
    const std::string d = seconds_text(in.duration_ms);
    if (!graph.empty()) graph += ';';
    // For each input: restart timestamps at zero, force the shared rate, fit inside width by
    // height while keeping the aspect with even sides, centre on black padding, then set square
    // pixels and 4:2:0, labelled v<i>.
    graph += fmt::format(
        "[{}:{}]setpts=PTS-STARTPTS,fps={},scale=w={}:h={}:force_original_aspect_ratio=decrease:force_divisible_by=2:"
        "reset_sar=true,pad={}:{}:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,format=yuv420p[v{}]",
        i, in.video_stream, fps, plan.width, plan.height, plan.width, plan.height, i);
    concat_inputs += fmt::format("[v{}]", i);
    // When any input has audio, each input adds an a<i> label so concat gets matching pairs: real
    // audio is resampled to 48 kHz stereo, then padded and trimmed to the input's duration, and
    // missing audio becomes silence of that duration.
    if (plan.any_audio) {
      graph += ';';
      if (in.has_audio)
        graph += fmt::format(
            "[{}:a:0]aresample=48000:async=1:first_pts=0,aformat=sample_fmts=fltp:sample_rates=48000:"
            "channel_layouts=stereo,apad=whole_dur={},atrim=duration={},asetpts=PTS-STARTPTS[a{}]",
            i, d, d, i);
      else
        graph += fmt::format(
            "anullsrc=r=48000:cl=stereo:d={},aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,"
            "asetpts=PTS-STARTPTS[a{}]",
            d, i);
      concat_inputs += fmt::format("[a{}]", i);
    }
  }
  if (!graph.empty()) graph += ';';
  // Example with two inputs and audio: "[v0][a0][v1][a1]concat=n=2:v=1:a=1[vout][aout]".
  graph += fmt::format("{}concat=n={}:v=1:a={}{}", concat_inputs, plan.inputs.size(), plan.any_audio ? 1 : 0,
                       plan.any_audio ? "[vout][aout]" : "[vout]");

  platform::Command cmd;
  cmd.program = ffmpeg;
  push_common_head(cmd);
  // The whitelist is repeated because it applies only to the next input; input i is index i in the
  // graph.
  for (const JoinInput& in : plan.inputs) cmd.arg("-protocol_whitelist").arg("file,pipe").arg("-i").arg_path(in.path);
  cmd.arg("-filter_complex").arg(graph).arg("-map").arg("[vout]").arg("-map_chapters").arg("-1");
  if (plan.codec == VideoCodec::H264)
    cmd.arg("-c:v").arg("libopenh264").arg("-b:v").arg(fmt::format(
        "{}k", h264_bitrate_kbps(plan.frame_rate, plan.width, plan.height, first.quality)));
  else
    push_av1_args(cmd, plan.codec, first.quality, logical_processors);
  // cfr, unlike the passthrough of trims, writes frames at the constant rate the fps filters
  // produced.
  cmd.arg("-pix_fmt").arg("yuv420p").arg("-fps_mode").arg("cfr");
  if (plan.any_audio) cmd.arg("-map").arg("[aout]").arg("-c:a").arg("aac").arg("-b:a").arg("192k");
  push_container(cmd, first.matroska);
  cmd.arg_path(output);
  return cmd;
}

}  // namespace velko::exporting
