// Golden argument lists of every export command, element by element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "export/args.hpp"
#include "export/join_args.hpp"
#include "platform/os.hpp"

namespace velko::exporting {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::path_to_utf8;
using Args = std::vector<std::string>;

// Joins part lists in order, so each expected list reads as head, input, codec, tail, container,
// output.
Args cat(std::initializer_list<Args> parts) {
  Args all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Leading options of every command: errors only, no stdin, overwrite, exit on error, fail on empty
// output, and progress written to stdout every 0.2 seconds.
const Args kHead = {"-hide_banner", "-loglevel", "error",  "-nostdin",      "-y",   "-xerror",
                    "-abort_on",    "empty_output", "-progress", "pipe:1", "-stats_period", "0.2"};

const fs::path kFfmpeg = path_from_utf8("tools") / path_from_utf8("ffmpeg");
// Folder and file names with spaces and non-ASCII letters check that each path stays one argument.
const fs::path kSource = path_from_utf8("in dir") / path_from_utf8("clip 1 «ж».mp4");
const fs::path kOutput = path_from_utf8("out dir") / path_from_utf8(".velko-Ab3xYz.mp4");
// UTF-8 forms, because args_utf8 turns every argument into UTF-8 before comparing.
const std::string kSrc = path_to_utf8(kSource);
const std::string kOut = path_to_utf8(kOutput);

// A 1920x1080 item at 30 fps, cut from 83456 to 90000 ms on video stream 0. Codec, quality and
// container are the parts that vary.
ExportItem item(VideoCodec codec, Quality q = Quality::Balanced, bool matroska = false) {
  ExportItem it;
  it.frame_rate = 30.0;
  it.source = kSource;
  it.output_dir = path_from_utf8("out dir");
  it.start_ms = 83'456;
  it.end_ms = 90'000;
  it.video_stream = 0;
  it.width = 1920;
  it.height = 1080;
  it.matroska = matroska;
  it.quality = q;
  it.codec = codec;
  return it;
}

// -ss 83.456 comes from start_ms, and -t 6.544 is 90000 - 83456 ms in seconds. It maps the chosen
// video stream and any audio, and drops chapters.
const Args kTrimIn = {"-protocol_whitelist", "file,pipe", "-ss", "83.456", "-i", kSrc, "-t", "6.544",
                      "-map", "0:0", "-map", "0:a?", "-map_chapters", "-1"};
// Final files carry AAC audio. Re-encoded intermediate parts carry PCM audio, resampled with
// padding.
const Args kAacTail = {"-pix_fmt", "yuv420p", "-fps_mode", "passthrough", "-c:a", "aac", "-b:a", "192k"};
const Args kPcmTail = {"-pix_fmt", "yuv420p", "-fps_mode", "passthrough",
                       "-c:a", "pcm_s16le", "-af", "aresample=async=1:first_pts=0,apad"};
// Only a final MP4 gets faststart. A copied intermediate MP4 part uses plain -f mp4, as the copy
// part case shows.
const Args kMp4 = {"-movflags", "+faststart", "-f", "mp4"};
const Args kMkv = {"-f", "matroska"};

TEST(TrimArgs, EveryCodecAndContainer) {
  struct Case {
    const char* what;
    ExportItem it;
    bool intermediate;
    unsigned cpus;
    Args want;
  };
  const Args copy = {"-c", "copy", "-avoid_negative_ts", "make_zero"};
  // 5598k is the bitrate for 1920x1080 at 30 fps with Balanced quality, the same as in the bitrate
  // table.
  const Args h264 = {"-c:v", "libopenh264", "-b:v", "5598k"};
  // Copied parts keep the item's container. Re-encoded parts always go to matroska with PCM, even
  // when the item asks for MP4. The AV1 thread values follow av1_thread_count: 16 cpus give lp=8,
  // 10 give lp=5, 1 gives 1 and 6 give 3.
  const Case cases[] = {
      {"copy to mp4", item(VideoCodec::Copy), false, 4, cat({kHead, kTrimIn, copy, kMp4, {kOut}})},
      {"copy to mkv", item(VideoCodec::Copy, Quality::High, true), false, 4, cat({kHead, kTrimIn, copy, kMkv, {kOut}})},
      {"copy part, mp4", item(VideoCodec::Copy), true, 4, cat({kHead, kTrimIn, copy, {"-f", "mp4"}, {kOut}})},
      {"copy part, mkv", item(VideoCodec::Copy, Quality::Compact, true), true, 4,
       cat({kHead, kTrimIn, copy, kMkv, {kOut}})},
      {"h264 to mp4", item(VideoCodec::H264), false, 4, cat({kHead, kTrimIn, h264, kAacTail, kMp4, {kOut}})},
      {"h264 to mkv", item(VideoCodec::H264, Quality::Balanced, true), false, 4,
       cat({kHead, kTrimIn, h264, kAacTail, kMkv, {kOut}})},
      {"h264 part is matroska", item(VideoCodec::H264), true, 4, cat({kHead, kTrimIn, h264, kPcmTail, kMkv, {kOut}})},
      {"svt compact", item(VideoCodec::Av1Svt, Quality::Compact), false, 16,
       cat({kHead, kTrimIn,
            {"-c:v", "libsvtav1", "-preset", "8", "-crf", "40", "-svtav1-params", "lp=8"},
            kAacTail, kMp4, {kOut}})},
      {"svt balanced part", item(VideoCodec::Av1Svt, Quality::Balanced), true, 10,
       cat({kHead, kTrimIn,
            {"-c:v", "libsvtav1", "-preset", "8", "-crf", "32", "-svtav1-params", "lp=5"},
            kPcmTail, kMkv, {kOut}})},
      {"aom high", item(VideoCodec::Av1Aom, Quality::High), false, 1,
       cat({kHead, kTrimIn,
            {"-c:v", "libaom-av1", "-cpu-used", "6", "-crf", "24", "-b:v", "0", "-row-mt", "1", "-threads:v", "1"},
            kAacTail, kMp4, {kOut}})},
      {"aom compact part", item(VideoCodec::Av1Aom, Quality::Compact, true), true, 6,
       cat({kHead, kTrimIn,
            {"-c:v", "libaom-av1", "-cpu-used", "6", "-crf", "40", "-b:v", "0", "-row-mt", "1", "-threads:v", "3"},
            kPcmTail, kMkv, {kOut}})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(args_utf8(build_trim_args(kFfmpeg, c.it, kOutput, c.intermediate, c.cpus)), c.want) << c.what;
}

TEST(TrimArgs, ProgramNoWorkingFolderAndOnePathElement) {
  auto cmd = build_trim_args(kFfmpeg, item(VideoCodec::Copy), kOutput, false, 4);
  EXPECT_EQ(cmd.program, kFfmpeg);
  EXPECT_TRUE(cmd.cwd.empty());
  // Paths go as their native form, never re-encoded.
  EXPECT_EQ(cmd.args[17], kSource.native());
  EXPECT_EQ(cmd.args.back(), kOutput.native());
}

// An odd or zero width or height gets the filter that pads to even sizes. Even sizes, down to 2x2,
// get no -vf.
TEST(TrimArgs, OddOrUnknownSizeGetsThePadFilter) {
  struct Case {
    std::uint32_t w, h;
    bool padded;
  };
  const Case cases[] = {{1919, 1080, true}, {1920, 1081, true}, {0, 1080, true},
                        {1920, 0, true},    {1920, 1080, false}, {2, 2, false}};
  for (const auto& c : cases) {
    ExportItem it = item(VideoCodec::Av1Svt);
    it.width = c.w;
    it.height = c.h;
    Args args = args_utf8(build_trim_args(kFfmpeg, it, kOutput, false, 4));
    auto vf = std::find(args.begin(), args.end(), "-vf");
    if (!c.padded) {
      EXPECT_EQ(vf, args.end()) << c.w << "x" << c.h;
      continue;
    }
    ASSERT_NE(vf, args.end()) << c.w << "x" << c.h;
    // -vf follows the codec options directly. With 4 cpus SVT gets lp=2, and -pix_fmt comes right
    // after the filter.
    EXPECT_EQ(*(vf - 1), "lp=2");
    EXPECT_EQ(*(vf + 1), "pad=ceil(iw/2)*2:ceil(ih/2)*2");
    EXPECT_EQ(*(vf + 2), "-pix_fmt");
  }
}

TEST(TrimArgs, H264BitrateFollowsSizeRateAndQuality) {
  struct Case {
    std::optional<double> fps;
    std::uint32_t w, h;
    Quality q;
    const char* want;
  };
  // A missing rate gives the same figure as 30 fps. 1000 fps reaches 40000k, the largest figure in
  // the bitrate table, and one pixel less in width lowers the figure.
  const Case cases[] = {
      {30.0, 1920, 1080, Quality::Compact, "3110k"}, {30.0, 1920, 1080, Quality::Balanced, "5598k"},
      {30.0, 1920, 1080, Quality::High, "9331k"},    {std::nullopt, 1920, 1080, Quality::High, "9331k"},
      {25.0, 640, 360, Quality::Compact, "288k"},    {1000.0, 1920, 1080, Quality::Balanced, "40000k"},
      {30.0, 1919, 1080, Quality::Balanced, "5595k"},
  };
  for (const auto& c : cases) {
    ExportItem it = item(VideoCodec::H264, c.q);
    it.frame_rate = c.fps;
    it.width = c.w;
    it.height = c.h;
    Args args = args_utf8(build_trim_args(kFfmpeg, it, kOutput, false, 4));
    auto at = std::find(args.begin(), args.end(), "-b:v");
    ASSERT_NE(at, args.end());
    EXPECT_EQ(*(at + 1), c.want);
  }
}

TEST(TrimArgs, SegmentTimes) {
  ExportItem it = item(VideoCodec::Copy);
  it.start_ms = 0;
  it.end_ms = 999;
  it.video_stream = 3;
  // Items 12 to 21 skip the head. Start 0 prints as 0.000, 999 ms as 0.999, and stream 3 maps as
  // 0:3.
  Args args = args_utf8(build_trim_args(kFfmpeg, it, kOutput, false, 4));
  EXPECT_EQ(Args(args.begin() + 12, args.begin() + 22),
            (Args{"-protocol_whitelist", "file,pipe", "-ss", "0.000", "-i", kSrc, "-t", "0.999", "-map", "0:3"}));
}

// A split reads the whole source, so there is no -ss or -t.
const Args kSplitIn = {"-protocol_whitelist", "file,pipe", "-i", kSrc, "-map", "0:0", "-map", "0:a?",
                       "-map_chapters", "-1"};
// Parts are 60.000 seconds long, numbered from 1, with timestamps reset in each part. The name
// pattern is relative, so the parts land in the command's working folder.
Args split_tail(const char* format, const char* ext) {
  return {"-f", "segment", "-segment_time", "60.000", "-segment_start_number", "1", "-reset_timestamps", "1",
          "-reference_stream", "v:0", "-segment_format", format, std::string("part-%06d.") + ext};
}

TEST(SplitArgs, EveryCodecAndContainer) {
  const fs::path work = path_from_utf8("out dir") / path_from_utf8(".velko-split-Q1w2E3");
  struct Case {
    const char* what;
    ExportItem it;
    unsigned cpus;
    Args want;
  };
  auto with_rate = [](ExportItem it, std::optional<double> fps) {
    it.frame_rate = fps;
    return it;
  };
  // Re-encoded splits force a key frame at each part boundary so the segmenter can cut there.
  // Copied splits force none.
  const Args keys = {"-force_key_frames", "expr:gte(t,n_forced*60.000)"};
  // The delta is one frame in seconds to three digits: 1/30 gives 0.033, 1/25 gives 0.040 and
  // 1/1000 gives 0.001. A missing or zero rate falls back to 0.050, and a zero rate also drops the
  // bitrate to 256k.
  const Case cases[] = {
      {"copy mp4", item(VideoCodec::Copy), 4, cat({kHead, kSplitIn, {"-c", "copy"}, split_tail("mp4", "mp4")})},
      {"copy mkv", item(VideoCodec::Copy, Quality::High, true), 4,
       cat({kHead, kSplitIn, {"-c", "copy"}, split_tail("matroska", "mkv")})},
      {"h264 at 30", item(VideoCodec::H264), 4,
       cat({kHead, kSplitIn, {"-c:v", "libopenh264", "-b:v", "5598k"}, kAacTail, keys, {"-segment_time_delta", "0.033"},
            split_tail("mp4", "mp4")})},
      {"h264 at 25", with_rate(item(VideoCodec::H264, Quality::Compact), 25.0), 4,
       cat({kHead, kSplitIn, {"-c:v", "libopenh264", "-b:v", "2592k"}, kAacTail, keys,
            {"-segment_time_delta", "0.040"}, split_tail("mp4", "mp4")})},
      {"h264 without rate", with_rate(item(VideoCodec::H264), std::nullopt), 4,
       cat({kHead, kSplitIn, {"-c:v", "libopenh264", "-b:v", "5598k"}, kAacTail, keys,
            {"-segment_time_delta", "0.050"}, split_tail("mp4", "mp4")})},
      {"h264 at 1000", with_rate(item(VideoCodec::H264), 1000.0), 4,
       cat({kHead, kSplitIn, {"-c:v", "libopenh264", "-b:v", "40000k"}, kAacTail, keys,
            {"-segment_time_delta", "0.001"}, split_tail("mp4", "mp4")})},
      {"h264 at zero rate", with_rate(item(VideoCodec::H264), 0.0), 4,
       cat({kHead, kSplitIn, {"-c:v", "libopenh264", "-b:v", "256k"}, kAacTail, keys,
            {"-segment_time_delta", "0.050"}, split_tail("mp4", "mp4")})},
      {"svt mkv", item(VideoCodec::Av1Svt, Quality::High, true), 3,
       cat({kHead, kSplitIn, {"-c:v", "libsvtav1", "-preset", "8", "-crf", "24", "-svtav1-params", "lp=1"}, kAacTail,
            keys, {"-segment_time_delta", "0.033"}, split_tail("matroska", "mkv")})},
      {"aom", item(VideoCodec::Av1Aom, Quality::Balanced), 8,
       cat({kHead, kSplitIn,
            {"-c:v", "libaom-av1", "-cpu-used", "6", "-crf", "32", "-b:v", "0", "-row-mt", "1", "-threads:v", "4"},
            kAacTail, keys, {"-segment_time_delta", "0.033"}, split_tail("mp4", "mp4")})},
  };
  for (const auto& c : cases) {
    auto cmd = build_split_args(kFfmpeg, c.it, 60'000, work, c.cpus);
    EXPECT_EQ(args_utf8(cmd), c.want) << c.what;
    // The working folder is the split folder, because the part pattern is relative to it.
    EXPECT_EQ(cmd.cwd, work) << c.what;
  }
}

// 1500 ms prints as 1.500, both in the key-frame expression and as the segment time.
TEST(SplitArgs, PartLengthWithMilliseconds) {
  Args args = args_utf8(build_split_args(kFfmpeg, item(VideoCodec::H264), 1'500, path_from_utf8("w"), 4));
  EXPECT_NE(std::find(args.begin(), args.end(), "expr:gte(t,n_forced*1.500)"), args.end());
  auto at = std::find(args.begin(), args.end(), "-segment_time");
  ASSERT_NE(at, args.end());
  EXPECT_EQ(*(at + 1), "1.500");
}

TEST(RemuxArgs, CopiesIntoMatroska) {
  // Source, length 12000 ms, video stream 3 (mapped as 0:3) and has_audio. The remux copies both
  // into a matroska part.
  JoinInput in{kSource, 12'000, 3, true};
  const fs::path part = path_from_utf8("j") / path_from_utf8("part-000001.mkv");
  EXPECT_EQ(args_utf8(build_remux_args(kFfmpeg, in, part)),
            cat({kHead,
                 {"-protocol_whitelist", "file,pipe", "-i", kSrc, "-map", "0:3", "-map", "0:a?", "-map_chapters", "-1",
                  "-c", "copy", "-f", "matroska", path_to_utf8(part)}}));
}

// Concatenation uses the concat demuxer with -safe 1. Copy exports copy every stream. Re-encoded
// exports copy the already encoded video and turn the PCM audio of the parts into AAC.
TEST(ConcatArgs, CopyAndReencodedParts) {
  const fs::path manifest = path_from_utf8("p") / path_from_utf8("list.ffconcat");
  const Args in = {"-protocol_whitelist", "file,pipe", "-f", "concat", "-safe", "1", "-i", path_to_utf8(manifest),
                   "-map", "0:v:0", "-map", "0:a?", "-map_chapters", "-1"};
  struct Case {
    ExportItem it;
    Args want;
  };
  const Case cases[] = {
      {item(VideoCodec::Copy), cat({kHead, in, {"-c", "copy"}, kMp4, {kOut}})},
      {item(VideoCodec::Copy, Quality::Balanced, true), cat({kHead, in, {"-c", "copy"}, kMkv, {kOut}})},
      {item(VideoCodec::H264), cat({kHead, in, {"-c:v", "copy", "-c:a", "aac", "-b:a", "192k"}, kMp4, {kOut}})},
      {item(VideoCodec::Av1Svt, Quality::High, true),
       cat({kHead, in, {"-c:v", "copy", "-c:a", "aac", "-b:a", "192k"}, kMkv, {kOut}})},
      {item(VideoCodec::Av1Aom), cat({kHead, in, {"-c:v", "copy", "-c:a", "aac", "-b:a", "192k"}, kMp4, {kOut}})},
  };
  for (const auto& c : cases) EXPECT_EQ(args_utf8(build_concat_args(kFfmpeg, c.it, manifest, kOutput)), c.want);
}

// The filter chain for one input: it resets timestamps, forces the common rate, scales to fit w x
// h keeping the aspect with even sizes, and pads to the centre in black. It ends with square
// pixels in yuv420p, labelled v<i>.
std::string video_chain(int i, int stream, const std::string& fps, int w, int h) {
  return "[" + std::to_string(i) + ":" + std::to_string(stream) + "]setpts=PTS-STARTPTS,fps=" + fps +
         ",scale=w=" + std::to_string(w) + ":h=" + std::to_string(h) +
         ":force_original_aspect_ratio=decrease:force_divisible_by=2:reset_sar=true,pad=" + std::to_string(w) + ":" +
         std::to_string(h) + ":(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,format=yuv420p[v" + std::to_string(i) + "]";
}

// Two inputs of 10000 and 5500 ms, for 15500 ms in all, at 1280x720. The second reads video stream
// 2 and has audio only when asked.
JoinPlan plan_of(VideoCodec codec, bool second_has_audio) {
  JoinPlan p;
  p.inputs = {{path_from_utf8("a.mp4"), 10'000, 0, true}, {path_from_utf8("b c.mkv"), 5'500, 2, second_has_audio}};
  p.total_ms = 15'500;
  p.frame_rate = 29.97002997;
  p.width = 1280;
  p.height = 720;
  p.any_audio = true;
  p.codec = codec;
  return p;
}

const Args kJoinInputs = {"-protocol_whitelist", "file,pipe", "-i", "a.mp4", "-protocol_whitelist", "file,pipe",
                          "-i", "b c.mkv"};

// The second input has no audio, so it gets 5.500 seconds of anullsrc silence. The first input's
// audio is resampled to 48 kHz stereo float, then padded and trimmed to exactly 10.000 seconds, so
// the audio and video of each part line up at the concat. 29.97002997 prints as 29.97003, and cfr
// follows from the fps filter.
TEST(ExactJoinArgs, AudioAndSilence) {
  const std::string graph =
      video_chain(0, 0, "29.97003", 1280, 720) +
      ";[0:a:0]aresample=48000:async=1:first_pts=0,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,"
      "apad=whole_dur=10.000,atrim=duration=10.000,asetpts=PTS-STARTPTS[a0];" +
      video_chain(1, 2, "29.97003", 1280, 720) +
      ";anullsrc=r=48000:cl=stereo:d=5.500,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,"
      "asetpts=PTS-STARTPTS[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[vout][aout]";
  auto cmd = build_exact_join_args(kFfmpeg, item(VideoCodec::H264), plan_of(VideoCodec::H264, false), kOutput, 4);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(args_utf8(*cmd),
            cat({kHead, kJoinInputs,
                 {"-filter_complex", graph, "-map", "[vout]", "-map_chapters", "-1", "-c:v", "libopenh264", "-b:v",
                  "2485k", "-pix_fmt", "yuv420p", "-fps_mode", "cfr", "-map", "[aout]", "-c:a", "aac", "-b:a", "192k"},
                 kMp4, {kOut}}));
}

// With no audio at all there are no audio chains and the concat has a=0. There is no -map [aout]
// and no audio codec, and 2 cpus give lp=1.
TEST(ExactJoinArgs, NoAudioAnywhere) {
  JoinPlan p = plan_of(VideoCodec::Av1Svt, false);
  p.inputs[0].has_audio = false;
  p.any_audio = false;
  p.frame_rate = 25.0;
  const std::string graph =
      video_chain(0, 0, "25", 1280, 720) + ";" + video_chain(1, 2, "25", 1280, 720) + ";[v0][v1]concat=n=2:v=1:a=0[vout]";
  auto cmd = build_exact_join_args(kFfmpeg, item(VideoCodec::Av1Svt, Quality::Compact, true), p, kOutput, 2);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(args_utf8(*cmd),
            cat({kHead, kJoinInputs,
                 {"-filter_complex", graph, "-map", "[vout]", "-map_chapters", "-1", "-c:v", "libsvtav1", "-preset",
                  "8", "-crf", "40", "-svtav1-params", "lp=1", "-pix_fmt", "yuv420p", "-fps_mode", "cfr"},
                 kMkv, {kOut}}));
}

TEST(ExactJoinArgs, AomAndBothWithAudio) {
  auto cmd = build_exact_join_args(kFfmpeg, item(VideoCodec::Av1Aom, Quality::High), plan_of(VideoCodec::Av1Aom, true),
                                   kOutput, 32);
  ASSERT_TRUE(cmd);
  Args args = args_utf8(*cmd);
  // The 12 head items and 8 input items put -filter_complex at 20 and the graph at 21.
  const std::string& graph = args[21];
  EXPECT_EQ(graph.find("anullsrc"), std::string::npos);
  EXPECT_NE(graph.find("[1:a:0]aresample=48000:async=1:first_pts=0,"), std::string::npos);
  EXPECT_NE(graph.find("apad=whole_dur=5.500,atrim=duration=5.500,asetpts=PTS-STARTPTS[a1]"), std::string::npos);
  // Items 22 to 25 are -map [vout] and -map_chapters -1, so the codec options start at 26. 32 cpus
  // are capped at 8 threads.
  EXPECT_EQ(Args(args.begin() + 26, args.end()),
            cat({{"-c:v", "libaom-av1", "-cpu-used", "6", "-crf", "24", "-b:v", "0", "-row-mt", "1", "-threads:v", "8",
                  "-pix_fmt", "yuv420p", "-fps_mode", "cfr", "-map", "[aout]", "-c:a", "aac", "-b:a", "192k"},
                 kMp4, {kOut}}));
}

// A copy export is refused with an error text, because the filter graph has to re-encode.
TEST(ExactJoinArgs, CopyIsRefused) {
  auto cmd = build_exact_join_args(kFfmpeg, item(VideoCodec::Copy), plan_of(VideoCodec::Copy, true), kOutput, 4);
  ASSERT_FALSE(cmd);
  EXPECT_EQ(cmd.error(), "Внутренняя ошибка: точная склейка не копирует потоки.");
}

// Up to six decimals, with trailing zeros dropped. 25.0000004 prints as 25, while 0.0000004 would
// print as zero and falls back to 30 like the unusable rates.
TEST(ExactJoinArgs, RateText) {
  struct Case {
    double fps;
    const char* want;
  };
  const Case cases[] = {{30.0, "30"},      {29.97002997, "29.97003"}, {23.976, "23.976"}, {0.5, "0.5"},
                        {25.0000004, "25"}, {59.94, "59.94"},         {120.0, "120"},     {0.000001, "0.000001"},
                        // No usable rate: the plan's own fallback.
                        {0.0, "30"},       {0.0000004, "30"},         {-25.0, "30"},
                        {std::numeric_limits<double>::quiet_NaN(), "30"},
                        {std::numeric_limits<double>::infinity(), "30"}};
  for (const auto& c : cases) EXPECT_EQ(exact_join_rate_text(c.fps), c.want) << c.fps;
}

// Milliseconds divided by 1000, with the remainder in three digits. The uint64 maximum prints
// exactly, so no floating-point rounding is involved.
TEST(SecondsText, WholeSecondsAndThreeDigits) {
  EXPECT_EQ(seconds_text(83'456), "83.456");
  EXPECT_EQ(seconds_text(5), "0.005");
  EXPECT_EQ(seconds_text(3'600'000), "3600.000");
  EXPECT_EQ(seconds_text(0), "0.000");
  EXPECT_EQ(seconds_text(999), "0.999");
  EXPECT_EQ(seconds_text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551.615");
}

// Results stay between 256 and 40000 kbps. NaN, negative infinity, rates like 0.5 and tiny sizes
// give 256. Very large sizes give 40000, including 0xFFFFFFFF squared, which does not overflow.
TEST(H264Bitrate, Table) {
  struct Case {
    double fps;
    std::uint32_t w, h;
    Quality q;
    std::uint64_t want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {30, 1920, 1080, Quality::Compact, 3110}, {30, 1920, 1080, Quality::Balanced, 5598},
      {30, 1920, 1080, Quality::High, 9331},    {25, 640, 360, Quality::Compact, 288},
      {10, 100, 100, Quality::Balanced, 256},   {60, 3840, 2160, Quality::High, 40000},
      {nan, 1920, 1080, Quality::High, 256},    {0.5, 1920, 1080, Quality::Balanced, 256},
      {inf, 1920, 1080, Quality::Compact, 24883}, {-inf, 1920, 1080, Quality::Compact, 256},
      {30, 0, 0, Quality::High, 256},           {240, 1, 1, Quality::High, 256},
      {240, 65535, 65535, Quality::High, 40000}, {30, 0xFFFFFFFFu, 0xFFFFFFFFu, Quality::High, 40000},
  };
  for (const auto& c : cases) EXPECT_EQ(h264_bitrate_kbps(c.fps, c.w, c.h, c.q), c.want) << c.fps << " " << c.w;
}

// Half the processors, kept between 1 and 8: 3 gives 1, 10 gives 5 and 17 gives 8.
TEST(Av1Threads, HalfTheProcessorsWithinOneToEight) {
  const std::pair<unsigned, unsigned> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2},
                                                 {10, 5}, {16, 8}, {17, 8}, {256, 8}};
  for (auto [cpus, want] : cases) EXPECT_EQ(av1_thread_count(cpus), want) << cpus;
}

TEST(ManifestPath, ExtendedPrefixIsDropped) {
  struct Case {
    std::u16string in, want;
  };
  const Case cases[] = {
      {u"C:\\Temp\\x\\list.ffconcat", u"C:\\Temp\\x\\list.ffconcat"},
      {u"\\\\?\\C:\\Temp\\x\\list.ffconcat", u"C:\\Temp\\x\\list.ffconcat"},
      {u"\\\\?\\C:/Temp/x/list.ffconcat", u"C:\\Temp\\x\\list.ffconcat"},
      {u"C:/Temp/x/list.ffconcat", u"C:/Temp/x/list.ffconcat"},
      {u"\\\\?\\UNC\\server\\share\\x\\list.ffconcat", u"\\\\server\\share\\x\\list.ffconcat"},
      {u"\\\\?\\unc\\server/share/list.ffconcat", u"\\\\server\\share\\list.ffconcat"},
      {u"\\\\?\\UNC\\", u"\\\\?\\UNC\\"},
      {u"\\\\?\\UNC/server/x", u"\\\\?\\UNC/server/x"},
      {u"\\\\?\\C:", u"\\\\?\\C:"},
      {u"\\\\?\\1:\\x", u"\\\\?\\1:\\x"},
      {u"\\\\?\\Volume{1234}\\x/list.ffconcat", u"\\\\?\\Volume{1234}\\x/list.ffconcat"},
      {u"\\\\.\\C:\\x/list.ffconcat", u"\\\\.\\C:\\x/list.ffconcat"},
      {u"/tmp/x/list.ffconcat", u"/tmp/x/list.ffconcat"},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest_path_text(c.in), c.want);
  // manifest_path_arg gives the same text as an OS-native string.
  EXPECT_EQ(manifest_path_arg(path_from_utf8("\\\\?\\D:\\v/list.ffconcat")), platform::to_os("D:\\v\\list.ffconcat"));
  EXPECT_EQ(manifest_path_arg(path_from_utf8("dir/list.ffconcat")), path_from_utf8("dir/list.ffconcat").native());
}

}  // namespace
}  // namespace velko::exporting
