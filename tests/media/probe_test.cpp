/*
 * Tests the media probe from four sides: real clips made by ffmpeg and read through probe_media,
 * the mapping of each ffprobe run outcome to a user message in media_info_from_run, the strictness
 * of the JSON reader parse_report, and the choices build_media_info makes from a parsed Report.
 * The ProbeFiles suite shares one temporary directory, filled lazily by at(), so each clip is
 * generated once and later tests in the same process reuse it. The remaining tests build Stream
 * and Report values by hand and need no ffmpeg. Error texts are compared exactly, so any change to
 * a message must change these tables too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "media/probe.hpp"
#include "platform/os.hpp"
#include "support/support.hpp"

using namespace velko;
using namespace velko::media;
namespace fs = std::filesystem;

namespace {

// An owning copy of kDash, so it can be compared with std::string fields; AudioStreamsAndDashes
// pins it to U+2014.
const std::string kDashText(kDash);

// ---------------------------------------------------------------- real files

class ProbeFiles : public ::testing::Test {
 protected:
  // dir_ stays null when no ffmpeg directory is found, so at() must never run in that case, since
  // it dereferences dir_.
  static void SetUpTestSuite() {
    if (test::ffmpeg_dir()) dir_ = std::make_unique<test::TempDir>();
  }
  // Releases the shared directory at suite end so generated clips do not outlive the suite in this
  // process.
  static void TearDownTestSuite() { dir_.reset(); }

  // Runs before every ProbeFiles test body, ahead of any call to at() or probe().
  void SetUp() override { VELKO_REQUIRE_FFMPEG(); }

  // Each file is made on first use and kept for the suite: ctest runs every test in a process of its own.
  static fs::path at(const std::string& name) {
    // The file is looked up by name alone, so a file left from an earlier call is returned without
    // checking how it was made.
    const fs::path p = *dir_ / name;
    if (fs::exists(p)) return p;
    // A 64x48 test pattern at 10 frames per second for 1 s, which gives the 10-frame clips whose
    // size and rate the tests assert.
    const std::string video = "testsrc=size=64x48:rate=10:duration=1";
    const std::string tone = "sine=duration=1";
    // Turns a clip name into the UTF-8 output path that ffmpeg receives as its last argument.
    auto f = [](const std::string& n) { return platform::path_to_utf8(*dir_ / n); };
    // Stays empty for names with no recipe, such as "gone.mp4", so no file is written and the
    // missing-file test really sees a missing path.
    std::vector<std::string> args;
    // clip.mp4 is the base clip; the copy, rotated and Cyrillic variants call at("clip.mp4")
    // first, so the recursion builds it before any clip that copies its streams.
    if (name == "clip.mp4")
      args = {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", tone, "-c:v", "libopenh264", "-g", "5", "-c:a", "aac"};
    else if (name == "clip.mkv" || name == "clip.mov" || name == "клип с пробелами.mp4")
      args = {"-i", platform::path_to_utf8(at("clip.mp4")), "-c", "copy"};
    else if (name == "rotated.mp4")
      args = {"-display_rotation", "90", "-i", platform::path_to_utf8(at("clip.mp4")), "-c", "copy"};
    else if (name == "anamorphic.mp4")
      args = {"-f", "lavfi", "-i", video, "-vf", "setsar=32/27", "-c:v", "libopenh264", "-g", "5"};
    else if (name == "audio.m4a")
      args = {"-f", "lavfi", "-i", tone, "-c:a", "aac"};
    else if (name == "cover.jpg")
      args = {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=1:duration=1", "-frames:v", "1"};
    else if (name == "song.m4a")
      args = {"-f", "lavfi", "-i", tone, "-i", platform::path_to_utf8(at("cover.jpg")), "-map", "0", "-map", "1",
              "-c:a", "aac", "-c:v", "mjpeg", "-disposition:v:0", "attached_pic"};
    else if (name == "cover_and_video.mp4")
      args = {"-f", "lavfi", "-i", tone, "-i", platform::path_to_utf8(at("cover.jpg")), "-f", "lavfi", "-i", video,
              "-map", "0", "-map", "1", "-map", "2", "-c:a", "aac", "-c:v:0", "mjpeg", "-c:v:1", "libopenh264", "-g",
              "5", "-disposition:v:0", "attached_pic"};
    else if (name == "two_audio.mkv")
      args = {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "sine=duration=1:frequency=440", "-f", "lavfi", "-i",
              "sine=duration=1:frequency=880", "-map", "0", "-map", "1", "-map", "2", "-c:v", "libopenh264", "-g",
              "5", "-c:a:0", "aac", "-c:a:1", "flac"};
    else if (name == "vfr.mp4")
      // Five frames 0.2 s apart, then five 0.1 s apart: the average rate differs from the nominal one.
      args = {"-f", "lavfi", "-i", video, "-vf", "setpts='if(lt(N,5),N*2,10+(N-5))'", "-fps_mode", "passthrough",
              "-c:v", "libopenh264", "-g", "5"};
    // The two broken inputs are written directly rather than through ffmpeg: 3000 deterministic
    // bytes that no demuxer should recognise, and a zero-length file.
    if (name == "junk.mp4") {
      std::string junk(3000, '\0');
      for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919 + 13) % 251);
      test::write_file(p, junk);
    } else if (name == "empty.mp4") {
      test::write_file(p, "");
    } else if (!args.empty()) {
      // The output path must come after every option, because ffmpeg reads the last bare argument
      // as the output file.
      args.push_back(f(name));
      std::string err;
      // EXPECT rather than ASSERT because ASSERT can only be used in functions returning void; on
      // failure the path is still returned and the later probe fails with ffmpeg's error text in
      // the log.
      EXPECT_TRUE(test::run_ffmpeg(args, &err)) << name << ": " << err;
    }
    return p;
  }

  static Tools tools() { return Tools{test::ffmpeg_exe(), test::ffprobe_exe()}; }
  static Result<MediaInfo> probe(const std::string& name) {
    // Canonicalised so MediaInfo::path can be compared with fs::canonical in the tests, and the
    // real file size is passed in, because probe_media takes the size from its caller.
    const fs::path p = fs::canonical(at(name));
    return probe_media(tools(), p, fs::file_size(p));
  }

  // static inline gives every test in the suite the same directory without an out-of-class
  // definition.
  static inline std::unique_ptr<test::TempDir> dir_;
};

TEST_F(ProbeFiles, H264AacMp4) {
  auto r = probe("clip.mp4");
  ASSERT_TRUE(r) << r.error();
  const MediaInfo& m = *r;
  EXPECT_EQ(m.container, "MP4");
  EXPECT_EQ(m.video_codec, "h264");
  EXPECT_EQ(m.audio_codecs, std::vector<std::string>{"aac"});
  // Stream 0 is the video and stream 1 the AAC audio, because the testsrc input is listed first in
  // the clip.mp4 recipe.
  EXPECT_EQ(m.video_stream, 0u);
  EXPECT_EQ(m.audio_stream, std::optional<std::uint32_t>(1));
  EXPECT_EQ(m.width, 64u);
  EXPECT_EQ(m.height, 48u);
  ASSERT_TRUE(m.frame_rate);
  // Both the average and the nominal rate of testsrc at rate=10 are 10/1, so the reported rate
  // must be exactly 10.
  EXPECT_DOUBLE_EQ(*m.frame_rate, 10.0);
  ASSERT_TRUE(m.duration_ms);
  // The bounds leave slack around the 1 s of the sources instead of demanding exactly 1000 ms.
  EXPECT_GE(*m.duration_ms, 950u);
  EXPECT_LE(*m.duration_ms, 1100u);
  EXPECT_EQ(m.file_name, "clip.mp4");
  EXPECT_EQ(m.path, fs::canonical(at("clip.mp4")));
  EXPECT_EQ(m.size_bytes, fs::file_size(at("clip.mp4")));

  ASSERT_TRUE(m.join_key);
  const JoinKey& k = *m.join_key;
  // The join key keeps ffprobe's raw format list, while container holds the short label derived
  // from it.
  EXPECT_EQ(k.format_name, "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(k.video.codec_name, "h264");
  EXPECT_EQ(k.video.profile, "Constrained Baseline");
  EXPECT_GT(k.video.level, 0);
  EXPECT_EQ(k.video.extradata_hash.size(), 64u);  // sha256 digits without the "SHA256:" name
  EXPECT_EQ(k.video.pix_fmt, "yuv420p");
  // The key stores the ratio with a slash, and the anamorphic test below expects the same form.
  EXPECT_EQ(k.video.sample_aspect_ratio, "1/1");
  EXPECT_EQ(k.video.frame_rate, "10/1");
  EXPECT_EQ(k.video.quarter_turns, 0);
  EXPECT_EQ(k.video.width, 64u);
  ASSERT_EQ(k.audio.size(), 1u);
  EXPECT_EQ(k.audio[0].codec_name, "aac");
  EXPECT_EQ(k.audio[0].profile, "LC");
  // 44100 Hz mono is what the lavfi sine source produces when no rate or layout is given.
  EXPECT_EQ(k.audio[0].sample_rate, 44100u);
  EXPECT_EQ(k.audio[0].channels, 1u);
  EXPECT_EQ(k.audio[0].time_base, "1/44100");
}

// clip.mkv holds the same streams as clip.mp4, so only the container differs between the two.
TEST_F(ProbeFiles, ContainersByFormatAndExtension) {
  auto mkv = probe("clip.mkv");
  ASSERT_TRUE(mkv) << mkv.error();
  EXPECT_EQ(mkv->container, "MKV");
  ASSERT_TRUE(mkv->join_key);
  EXPECT_EQ(mkv->join_key->format_name, "matroska,webm");

  auto mp4 = probe("clip.mp4");
  auto mov = probe("clip.mov");
  ASSERT_TRUE(mp4);
  ASSERT_TRUE(mov) << mov.error();
  // clip.mov has the same format list as clip.mp4, so the MOV label can only come from the file
  // extension, as the ContainerLabel table shows.
  EXPECT_EQ(mov->container, "MOV");
  // The same streams in MP4 and in MKV never join by stream copy.
  EXPECT_FALSE(same_stream_format({&*mp4, &*mkv}));
}

// The name goes through path_to_utf8 into ffmpeg and back through ffprobe, so both the name and
// the join key must survive the spaces and non-ASCII letters.
TEST_F(ProbeFiles, NameWithSpacesAndCyrillic) {
  auto r = probe("клип с пробелами.mp4");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->file_name, "клип с пробелами.mp4");
  EXPECT_EQ(r->container, "MP4");
  auto plain = probe("clip.mp4");
  ASSERT_TRUE(plain);
  // Made by stream copy from clip.mp4 in the same container, so its key must match the plain clip.
  EXPECT_TRUE(same_stream_format({&*plain, &*r}));
}

// The rotated clip is clip.mp4 with a 90-degree display rotation, so 64x48 must come out as 48
// wide and 64 high, both in MediaInfo and in the join key.
TEST_F(ProbeFiles, RotationSwapsTheDisplaySize) {
  auto r = probe("rotated.mp4");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width, 48u);
  EXPECT_EQ(r->height, 64u);
  ASSERT_TRUE(r->join_key);
  EXPECT_EQ(r->join_key->video.width, 48u);
  EXPECT_EQ(r->join_key->video.height, 64u);
  // Any odd count of quarter turns means a sideways picture; the exact count depends on the sign
  // ffprobe reports.
  EXPECT_NE(r->join_key->video.quarter_turns % 2, 0);
  auto plain = probe("clip.mp4");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(same_stream_format({&*plain, &*r}));
}

// The 32/27 pixel shape is reported separately and does not change the coded width and height;
// this clip was made with no audio input.
TEST_F(ProbeFiles, AnamorphicKeepsTheCodedSize) {
  auto r = probe("anamorphic.mp4");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width, 64u);
  EXPECT_EQ(r->height, 48u);
  EXPECT_TRUE(r->audio_codecs.empty());
  EXPECT_FALSE(r->audio_stream);
  ASSERT_TRUE(r->join_key);
  EXPECT_EQ(r->join_key->video.sample_aspect_ratio, "32/27");
  EXPECT_TRUE(r->join_key->audio.empty());
  EXPECT_EQ(r->pixel_aspect_num, 32u);
  EXPECT_EQ(r->pixel_aspect_den, 27u);
}

// audio.m4a has no picture at all, and song.m4a has only an attached cover, so both must fail with
// the no-video message.
TEST_F(ProbeFiles, NoVideoStream) {
  for (const char* name : {"audio.m4a", "song.m4a"}) {
    auto r = probe(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "В файле нет видеодорожки.") << name;
  }
}

// Inputs are mapped as tone 0, cover 1, video 2, so the chosen video is stream 2 rather than the
// MJPEG cover at stream 1, and audio stays at 0.
TEST_F(ProbeFiles, CoverArtIsNotTheVideo) {
  auto r = probe("cover_and_video.mp4");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->video_codec, "h264");
  EXPECT_EQ(r->width, 64u);
  EXPECT_NE(r->video_stream, 0u);
  EXPECT_EQ(r->audio_stream, std::optional<std::uint32_t>(0));
}

TEST_F(ProbeFiles, SeveralAudioStreams) {
  auto r = probe("two_audio.mkv");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->audio_codecs, (std::vector<std::string>{"aac", "flac"}));
  // Video is stream 0, so the first audio stream, the AAC one, sits at index 1 and is the one
  // chosen.
  EXPECT_EQ(r->audio_stream, std::optional<std::uint32_t>(1));
  // FLAC reports its profile as unknown, and no audio stream is ever skipped.
  EXPECT_FALSE(r->join_key);
}

// Frames fall at 0, 0.2, 0.4, 0.6, 0.8 s and then 1.0 to 1.4 s, so 10 frames span 1.5 s and the
// average rate is 10 / 1.5 = 20/3, about 6.67.
TEST_F(ProbeFiles, VariableFrameRate) {
  auto r = probe("vfr.mp4");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->frame_rate);
  // The average rate wins over the nominal 10/1.
  EXPECT_NEAR(*r->frame_rate, 20.0 / 3.0, 0.01);
  EXPECT_FALSE(r->join_key);
}

// Both the patterned junk and the empty file must give the same unrecognised-format message, not a
// raw ffprobe error.
TEST_F(ProbeFiles, UnreadableInput) {
  for (const char* name : {"junk.mp4", "empty.mp4"}) {
    auto r = probe(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "Не удалось распознать видео. Проверьте формат и целостность файла.") << name;
  }
}

TEST_F(ProbeFiles, MissingFileIsAnotherFfprobeFailure) {
  // No recipe exists for this name, so at() only builds the path and creates nothing.
  const fs::path gone = at("gone.mp4");
  auto r = probe_media(tools(), gone, 1);
  ASSERT_FALSE(r);
  // The prefix is fixed and the rest is ffprobe's own error text, which for a missing file
  // mentions "No such file or directory".
  EXPECT_TRUE(r.error().starts_with("FFprobe не прочитал файл. ")) << r.error();
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
}

TEST(ProbeRun, ProgramThatCannotStart) {
  test::TempDir t;
  // The ffprobe path does not exist, so the run never starts and the message ends in the OS error
  // as "(os error N)".
  Tools tools{t / "ffmpeg", t / "no-such-ffprobe"};
  auto r = probe_media(tools, t / "a.mp4", 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Не удалось запустить FFprobe. ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(")")) << r.error();
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
}

TEST(ProbeRun, SilentFailureUsesTheFallbackText) {
  // The helper program ignores ffprobe's arguments: it exits with an error code and writes nothing.
  Tools tools{test::child_exe(), test::child_exe()};
  // The same empty-output failure as the "" row of the MessagesByOutcome table, but reached
  // through a real process.
  auto r = probe_media(tools, test::child_exe(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "FFprobe не прочитал файл. инструмент завершился с ошибкой");
}

#ifndef _WIN32
// A shell script stands in for ffprobe: it writes each argument on its own line to args.txt and
// exits with 3, so the run counts as Failed and the exact argument list can be compared.
TEST(ProbeRun, ExactArguments) {
  test::TempDir t;
  const fs::path script = t / "ffprobe";
  const fs::path log = t / "args.txt";
  test::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                               platform::path_to_utf8(log) + "'\nexit 3\n");
  // Without the owner execute bit the script could not be started, and the run would report
  // NotStarted instead of Failed.
  fs::permissions(script, fs::perms::owner_all);
  const fs::path file = t / "клип с пробелами.mp4";
  auto run = run_ffprobe(script, file);
  EXPECT_EQ(run.kind, FfprobeRun::Kind::Failed);
  EXPECT_EQ(test::read_file(log),
            "-v\nerror\n-protocol_whitelist\nfile,pipe\n-max_streams\n128\n-show_data_hash\nsha256\n-show_entries\n"
            "format=format_name,duration:stream=index,codec_type,codec_name,profile,level,width,height,pix_fmt,"
            "sample_aspect_ratio,color_range,color_space,color_transfer,color_primaries,avg_frame_rate,r_frame_rate,"
            "time_base,duration,extradata_hash,sample_rate,sample_fmt,channel_layout,channels:stream_disposition="
            "attached_pic:stream_side_data=rotation\n-of\njson\n-i\n" +
                platform::path_to_utf8(file) + "\n");
}
#endif

// ---------------------------------------------------------------- outcomes of a run

TEST(ProbeOutcome, MessagesByOutcome) {
  // The path only feeds the record; every row fails before a file name would be used.
  const fs::path p = "a.mp4";
  // By these rows, only the last non-empty line of the error text counts, with line breaks removed
  // but spaces kept, and it is recognised only when it ends in the exact-case "Invalid data found
  // when processing input"; otherwise that line follows the generic prefix, and empty text gives
  // the fallback phrase.
  struct Case {
    FfprobeRun run;
    std::string message;
  } cases[] = {
      {{FfprobeRun::Kind::NotStarted, "Access is denied. (os error 5)"},
       "Не удалось запустить FFprobe. Access is denied. (os error 5)"},
      // A timeout never looks at what ffprobe wrote.
      {{FfprobeRun::Kind::TimedOut, "x: Invalid data found when processing input"},
       "FFprobe не успел прочитать сведения о файле."},
      {{FfprobeRun::Kind::Failed, "a\nC:\\v\\a.mp4: Invalid data found when processing input\r\n\n"},
       "Не удалось распознать видео. Проверьте формат и целостность файла."},
      {{FfprobeRun::Kind::Failed, "Invalid data found when processing input"},
       "Не удалось распознать видео. Проверьте формат и целостность файла."},
      {{FfprobeRun::Kind::Failed, "Invalid data found when processing input \n"},
       "FFprobe не прочитал файл. Invalid data found when processing input "},
      {{FfprobeRun::Kind::Failed, "x: invalid data found when processing input"},
       "FFprobe не прочитал файл. x: invalid data found when processing input"},
      {{FfprobeRun::Kind::Failed, "Invalid data found when processing input\nC:\\a.mp4: No such file or directory\n"},
       "FFprobe не прочитал файл. C:\\a.mp4: No such file or directory"},
      {{FfprobeRun::Kind::Failed, ""}, "FFprobe не прочитал файл. инструмент завершился с ошибкой"},
      {{FfprobeRun::Kind::Succeeded, "{\n\n}"}, "FFprobe вернул неполные сведения о файле."},
      {{FfprobeRun::Kind::Succeeded, R"({"streams":[]})"}, "В файле нет видеодорожки."},
  };
  // Each row must fail, and the failure text must match the expected message exactly.
  for (const auto& c : cases) {
    auto r = media_info_from_run(c.run, p, 1);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
}

// ---------------------------------------------------------------- the report reader

const char* const kStream =
    R"({"index":0,"codec_type":"video","codec_name":"h264","width":1920,"height":1080,"level":40,)"
    R"("disposition":{"attached_pic":0},"side_data_list":[{"rotation":-90}],"tags":{"x":1}})";

// Wraps one stream in a complete report whose "programs" key is unknown to the reader and skipped,
// and whose format duration is a string, as ffprobe writes it.
std::string report_with(const std::string& stream) {
  return R"({"programs":[],"streams":[)" + stream + R"(],"format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2","duration":"1.5"}})";
}

TEST(ParseReport, AcceptsFfprobesShape) {
  // Space, tab, CR and LF are accepted around the document, unlike form feed, a byte-order mark or
  // a NUL, which the invalid table rejects.
  auto r = parse_report(" \t\r\n" + report_with(kStream) + "\n\r\t ");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->streams.size(), 1u);
  const Stream& s = r->streams[0];
  EXPECT_EQ(s.width, std::optional<std::uint32_t>(1920));
  EXPECT_EQ(s.level, std::optional<std::int64_t>(40));
  ASSERT_EQ(s.side_data_list.size(), 1u);
  EXPECT_EQ(s.side_data_list[0].rotation, std::optional<double>(-90));
  ASSERT_TRUE(r->format);
  EXPECT_EQ(r->format->duration, std::optional<std::string>("1.5"));
}

// A null value reads as absent, and an absent disposition value as 0; the index may reach the
// largest 32-bit value and the level the smallest 64-bit one, while the bounds one past them are
// rejected in the table below.
TEST(ParseReport, NullMeansAbsentAndDefaults) {
  auto r = parse_report(
      R"({"format":null,"streams":[{"index":4294967295,"codec_name":null,"width":null,"level":-9223372036854775808,)"
      R"("disposition":{"attached_pic":null,"other":7},"side_data_list":[{},{"rotation":null},{"rotation":1.5e1}]},)"
      R"({"index":1,"codec_type":"a\u0075dio","disposition":{"attached_pic":255}}]})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->format);
  const Stream& s = r->streams[0];
  EXPECT_EQ(s.index, 4294967295u);
  EXPECT_FALSE(s.codec_name);
  EXPECT_FALSE(s.width);
  EXPECT_EQ(s.level, std::optional<std::int64_t>(INT64_MIN));
  EXPECT_EQ(s.disposition.attached_pic, 0);
  ASSERT_EQ(s.side_data_list.size(), 3u);
  EXPECT_FALSE(s.side_data_list[0].rotation);
  EXPECT_FALSE(s.side_data_list[1].rotation);
  EXPECT_EQ(s.side_data_list[2].rotation, std::optional<double>(15));
  EXPECT_EQ(r->streams[1].codec_type, std::optional<std::string>("audio"));
  // 255 is the largest attached_pic accepted; 256 is rejected, so the field fits in a byte.
  EXPECT_EQ(r->streams[1].disposition.attached_pic, 255);
  EXPECT_TRUE(r->streams[1].side_data_list.empty());
}

TEST(ParseReport, NumbersBeyondTheDoubleRangeCostOnlyTheirOwnKey) {
  // Unlisted keys are skipped whatever their values; a rotation reads as infinite
  // and so does not swap the sides.
  auto r = parse_report(
      R"({"streams":[{"index":0,"codec_type":"video","width":1920,"height":1080,"bit_rate":1e400,)"
      R"("tags":{"x":[-1E+400,"1e400",1.5e-400]},"side_data_list":[{"rotation":1e400,"other":-1e999}]},)"
      R"({"index":1,"side_data_list":[{"rotation":-12e399}]}],"format":{"format_name":"matroska,webm","size":1e400}})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->streams.size(), 2u);
  // An out-of-range rotation becomes an infinite double rather than an error, and build_media_info
  // below treats it as no quarter turn.
  EXPECT_EQ(r->streams[0].side_data_list[0].rotation, std::optional<double>(INFINITY));
  EXPECT_EQ(r->streams[1].side_data_list[0].rotation, std::optional<double>(-INFINITY));
  auto m = build_media_info(*r, "/v/a.mkv", 1);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->width, 1920u);
  EXPECT_EQ(m->height, 1080u);
}

// One rejected input: a readable label for failure output and the exact bytes handed to
// parse_report.
struct InvalidCase {
  const char* what;
  std::string json;
};

class ParseReportInvalid : public ::testing::TestWithParam<InvalidCase> {};

// Only rejection is checked; any document in the table must give an empty result, whatever the
// reason.
TEST_P(ParseReportInvalid, Rejected) { EXPECT_FALSE(parse_report(GetParam().json)) << GetParam().what; }

// Tests are named "case" plus their index, because gtest names must not contain spaces and every
// label here has them.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseReportInvalid,
    ::testing::Values(
        InvalidCase{"duplicate stream key", report_with(R"({"index":0,"width":1,"width":1})")},
        InvalidCase{"duplicate top key", R"({"streams":[],"streams":[]})"},
        InvalidCase{"duplicate unknown key", report_with(R"({"index":0,"tags":{"a":1,"a":2}})")},
        InvalidCase{"duplicate key by escape", report_with(R"({"index":0,"width":1,"w\u0069dth":1})")},
        InvalidCase{"missing streams", R"({"format":{"format_name":"avi"}})"},
        InvalidCase{"null streams", R"({"streams":null})"},
        InvalidCase{"streams not an array", R"({"streams":{}})"},
        InvalidCase{"stream not an object", R"({"streams":[[0]]})"},
        InvalidCase{"missing index", report_with(R"({"codec_type":"video"})")},
        InvalidCase{"null index", report_with(R"({"index":null})")},
        InvalidCase{"index out of range", report_with(R"({"index":4294967296})")},
        InvalidCase{"width with a fraction", report_with(R"({"index":0,"width":1920.0})")},
        InvalidCase{"width with an exponent", report_with(R"({"index":0,"width":1e3})")},
        InvalidCase{"width as text", report_with(R"({"index":0,"width":"1920"})")},
        InvalidCase{"negative channels", report_with(R"({"index":0,"channels":-2})")},
        InvalidCase{"level beyond i64", report_with(R"({"index":0,"level":9223372036854775808})")},
        InvalidCase{"level with a fraction", report_with(R"({"index":0,"level":4.0})")},
        InvalidCase{"attached_pic 256", report_with(R"({"index":0,"disposition":{"attached_pic":256}})")},
        InvalidCase{"attached_pic true", report_with(R"({"index":0,"disposition":{"attached_pic":true}})")},
        InvalidCase{"null disposition", report_with(R"({"index":0,"disposition":null})")},
        InvalidCase{"disposition array", report_with(R"({"index":0,"disposition":[0]})")},
        InvalidCase{"null side data", report_with(R"({"index":0,"side_data_list":null})")},
        InvalidCase{"side data entry not an object", report_with(R"({"index":0,"side_data_list":[90]})")},
        InvalidCase{"rotation as text", report_with(R"({"index":0,"side_data_list":[{"rotation":"90"}]})")},
        InvalidCase{"width beyond the double range", report_with(R"({"index":0,"width":1e400})")},
        InvalidCase{"codec name beyond the double range", report_with(R"({"index":0,"codec_name":1e400})")},
        InvalidCase{"number with a leading zero", report_with(R"({"index":0,"x":01e400})")},
        InvalidCase{"number without digits after the point", report_with(R"({"index":0,"x":1.e400})")},
        InvalidCase{"codec name as number", report_with(R"({"index":0,"codec_name":264})")},
        InvalidCase{"codec type as array", report_with(R"({"index":0,"codec_type":["video"]})")},
        InvalidCase{"sample rate as number", report_with(R"({"index":0,"sample_rate":48000})")},
        InvalidCase{"format as array", R"({"streams":[],"format":[]})"},
        InvalidCase{"format name as bool", R"({"streams":[],"format":{"format_name":false}})"},
        InvalidCase{"top level array", R"([])"},
        InvalidCase{"trailing garbage", R"({"streams":[]} x)"},
        InvalidCase{"second document", R"({"streams":[]}{})"},
        InvalidCase{"trailing NUL", std::string(R"({"streams":[]})") + '\0'},
        InvalidCase{"form feed is not white space", "{\"streams\":[]}\f"},
        InvalidCase{"byte-order mark", "\xEF\xBB\xBF{\"streams\":[]}"},
        InvalidCase{"comment", R"({"streams":[] /* c */})"},
        InvalidCase{"truncated", R"({"streams":[{"index":0})"},
        InvalidCase{"empty", ""},
        InvalidCase{"lone surrogate escape", report_with(R"({"index":0,"codec_name":"\ud800"})")}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// ---------------------------------------------------------------- building the record

Report video_report(Stream s, std::optional<Container> format = Container{std::string("matroska,webm"), std::nullopt}) {
  // The default format name is non-blank, so a join key can be formed unless a test drops it by
  // other means.
  Report r;
  r.format = std::move(format);
  r.streams.push_back(std::move(s));
  return r;
}

// The smallest stream build_media_info accepts as video: index, the exact type "video", and
// nonzero width and height.
Stream video(std::uint32_t index, std::uint32_t w, std::uint32_t h) {
  Stream s;
  s.index = index;
  s.codec_type = "video";
  s.width = w;
  s.height = h;
  return s;
}

// Streams are skipped in order: an attached cover, a zero width, a missing height, "Video" and
// "video " because the type match is exact. Index 7 is the first usable one, and index 8 after it
// is ignored.
TEST(BuildMediaInfo, ChoosesTheFirstUsableVideoStream) {
  Report r;
  Stream cover = video(0, 600, 600);
  cover.disposition.attached_pic = 1;
  Stream zero_width = video(1, 0, 1080);
  Stream no_height = video(2, 1920, 1);
  no_height.height.reset();
  Stream upper = video(3, 10, 10);
  upper.codec_type = "Video";
  Stream padded = video(4, 10, 10);
  padded.codec_type = "video ";
  Stream good = video(7, 320, 240);
  good.codec_name = "vp9";
  Stream later = video(8, 640, 480);
  for (auto* s : {&cover, &zero_width, &no_height, &upper, &padded, &good, &later}) r.streams.push_back(*s);
  auto m = build_media_info(r, "/v/a.webm", 99);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->video_stream, 7u);
  EXPECT_EQ(m->video_codec, "vp9");
  EXPECT_EQ(m->width, 320u);
  // The size is copied from the argument, not read from disk, so any value passes through.
  EXPECT_EQ(m->size_bytes, 99u);

  Report only_cover;
  only_cover.streams.push_back(cover);
  Stream audio;
  audio.index = 1;
  audio.codec_type = "audio";
  only_cover.streams.push_back(audio);
  // A cover plus an audio stream has no usable video, and neither does an empty report.
  auto none = build_media_info(only_cover, "/v/song.mp3", 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "В файле нет видеодорожки.");
  EXPECT_FALSE(build_media_info(Report{}, "/v/a.mp4", 1));
}

TEST(BuildMediaInfo, AudioStreamsAndDashes) {
  Report r = video_report(video(2, 16, 16));
  Stream a1;
  a1.index = 0;
  a1.codec_type = "audio";
  a1.codec_name = "opus";
  Stream sub;
  sub.index = 1;
  sub.codec_type = "subtitle";
  sub.codec_name = "ass";
  Stream a2;
  a2.index = 3;
  a2.codec_type = "audio";
  // The audio comes before the video in the list, yet audio_stream is the first audio stream's own
  // index, 0; the subtitle adds no entry.
  r.streams.insert(r.streams.begin(), {a1, sub});
  r.streams.push_back(a2);
  auto m = build_media_info(r, "/v/a.mkv", 1);
  ASSERT_TRUE(m);
  // One entry per audio stream in report order, with a stream that has no codec name shown as the
  // dash.
  EXPECT_EQ(m->audio_codecs, (std::vector<std::string>{"opus", kDashText}));
  EXPECT_EQ(m->audio_stream, std::optional<std::uint32_t>(0));
  EXPECT_EQ(m->video_codec, kDashText);
  EXPECT_EQ(kDashText, "\u2014");
}

// By this table, rotations from 89.5 up to below 91, shifted by 180 or negated, swap the sides,
// while 89, 91, 45, 180, infinity and NaN do not.
TEST(BuildMediaInfo, RotationSwap) {
  struct Case {
    std::optional<double> rotation;
    bool swapped;
  } cases[] = {{90, true},     {-90, true},  {270, true},   {89.5, true},   {90.99, true}, {-270, true},
               {450, true},    {0, false},   {180, false},  {45, false},    {-180, false}, {91, false},
               {89, false},    {std::nullopt, false},     {INFINITY, false}, {NAN, false}};
  for (const auto& c : cases) {
    Stream s = video(0, 1920, 1080);
    // An entry with no rotation comes first to show it is passed over rather than read as zero.
    s.side_data_list.push_back(Rotation{});
    s.side_data_list.push_back(Rotation{c.rotation});
    s.side_data_list.push_back(Rotation{90});  // only the first entry that has a rotation counts
    // With no rotation, the trailing 90 is removed so the stream holds only empty entries and must
    // stay 1920x1080.
    if (!c.rotation) s.side_data_list.pop_back();
    auto m = build_media_info(video_report(s), "/v/a.mkv", 1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->width, c.swapped ? 1080u : 1920u) << c.rotation.value_or(-1);
    EXPECT_EQ(m->height, c.swapped ? 1920u : 1080u) << c.rotation.value_or(-1);
  }
}

// The pixel shape is read whether or not the file has a join key (here it has
// none: no level), turned with the picture, and gives the shape on screen.
TEST(BuildMediaInfo, PixelShapeAndShapeOnScreen) {
  // Example: 1440x1080 at 4:3 turned 90 shows as 1080x1440 with the pixel shape inverted to 3:4,
  // so the screen width is 1080 * 3 / 4 = 810.
  struct Case {
    std::uint32_t w, h;
    std::optional<std::string> sar;
    double rotation;
    std::uint32_t num, den;
    double screen_w, screen_h;
    PixelSize square;
  } cases[] = {
      {720, 480, "8:9", 0, 8, 9, 640, 480, {640, 480}},
      {720, 576, "64:45", 0, 64, 45, 1024, 576, {1024, 576}},
      {1440, 1080, "4:3", 0, 4, 3, 1920, 1080, {1920, 1080}},
      {1440, 1080, "4:3", 90, 3, 4, 810, 1440, {810, 1440}},
      {720, 480, "16:18", -90, 9, 8, 540, 720, {540, 720}},
      {1920, 1080, "1:1", 0, 1, 1, 1920, 1080, {1920, 1080}},
      {721, 480, "10:11", 0, 10, 11, 655.4545, 480, {655, 480}},
      {1920, 1080, "0:1", 0, 1, 1, 1920, 1080, {1920, 1080}},
      {1920, 1080, "N/A", 0, 1, 1, 1920, 1080, {1920, 1080}},
      {1920, 1080, std::nullopt, 0, 1, 1, 1920, 1080, {1920, 1080}},
      {1920, 1080, "99999999999:1", 0, 1, 1, 1920, 1080, {1920, 1080}},
  };
  for (const auto& c : cases) {
    Stream s = video(0, c.w, c.h);
    s.sample_aspect_ratio = c.sar;
    // Dropping the level removes the join key, so the pixel shape is shown to come from the stream
    // itself.
    s.level.reset();
    s.side_data_list.push_back(Rotation{c.rotation});
    auto m = build_media_info(video_report(s), "/v/a.mkv", 1);
    ASSERT_TRUE(m);
    const std::string what = c.sar.value_or("none") + " turned " + std::to_string(c.rotation);
    EXPECT_FALSE(m->join_key) << what;
    EXPECT_EQ(m->pixel_aspect_num, c.num) << what;
    EXPECT_EQ(m->pixel_aspect_den, c.den) << what;
    EXPECT_NEAR(display_shape(*m).width, c.screen_w, 1e-3) << what;
    EXPECT_EQ(display_shape(*m).height, c.screen_h) << what;
    // 721 * 10 / 11 = 655.45 on screen, which becomes 655 in the square-pixel size; a zero,
    // unreadable, missing or huge ratio falls back to 1:1.
    EXPECT_EQ(square_pixel_size(*m), c.square) << what;
  }
}

// The format duration wins when it parses, 12.3456 s giving 12346 ms, with 0.0005 s rounding up to
// 1 ms. A result of 0 ms, a negative value, padding, hex, a comma or a bare "." gives no duration.
// Infinity and NaN fall back to the stream, and 1.8e16 s still fits in 64 bits as milliseconds,
// while 2^64 ms does not.
TEST(BuildMediaInfo, DurationFallsBackToTheStream) {
  struct Case {
    std::optional<Container> format;
    std::optional<std::string> stream;
    std::optional<std::uint64_t> ms;
  } cases[] = {
      {Container{"mpegts", "12.3456"}, "99", 12346},
      {Container{"mpegts", "N/A"}, "2.5", 2500},
      {std::nullopt, "2.5", 2500},
      {Container{"mpegts", std::nullopt}, "0.0005", 1},
      {Container{"mpegts", "0.0004"}, "0.0004", std::nullopt},
      {Container{"mpegts", "-1"}, std::nullopt, std::nullopt},
      {Container{"mpegts", " 1.0"}, "1.0 ", std::nullopt},
      {Container{"mpegts", "inf"}, "+3e0", 3000},
      {Container{"mpegts", "NaN"}, ".5", 500},
      {Container{"mpegts", "5."}, std::nullopt, 5000},
      {Container{"mpegts", "1e400"}, "1e-400", std::nullopt},
      {Container{"mpegts", "18446744073709551.615"}, std::nullopt, std::nullopt},  // 2^64 ms
      {Container{"mpegts", "1.8e16"}, std::nullopt, 18000000000000000000ull},
      {Container{"mpegts", "0x10"}, "1,5", std::nullopt},
      {Container{"mpegts", "."}, "e5", std::nullopt},
  };
  for (const auto& c : cases) {
    Stream s = video(0, 2, 2);
    s.duration = c.stream;
    auto m = build_media_info(video_report(s, c.format), "/v/a.ts", 1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->duration_ms, c.ms) << (c.format && c.format->duration ? *c.format->duration : "-") << " / "
                                    << c.stream.value_or("-");
  }
}

// The average rate wins when it is a positive ratio with a slash; "0/0", a missing slash or a
// negative value falls back to the nominal rate, where "2.5/0.1" reads as 25, and spaces, overflow
// or a third part give no rate.
TEST(BuildMediaInfo, FrameRate) {
  struct Case {
    std::optional<std::string> avg, nominal;
    std::optional<double> rate;
  } cases[] = {
      {"30000/1001", "30/1", 30000.0 / 1001.0},
      {"0/0", "25/1", 25.0},
      {std::nullopt, "25/1", 25.0},
      {"25", "24/1", 24.0},
      {"1/0", "0/1", std::nullopt},
      {"-25/1", "2.5/0.1", 25.0},
      {"25/ 1", "25 /1", std::nullopt},
      {"1e400/1", "1/1e-400", std::nullopt},
      {"50/2/1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Stream s = video(0, 2, 2);
    s.avg_frame_rate = c.avg;
    s.r_frame_rate = c.nominal;
    auto m = build_media_info(video_report(s), "/v/a.mkv", 1);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->frame_rate.has_value(), c.rate.has_value()) << c.avg.value_or("-") << " " << c.nominal.value_or("-");
    if (c.rate) {
      EXPECT_DOUBLE_EQ(*m->frame_rate, *c.rate);
    }
  }
}

// For the MP4 family and Matroska the extension, in any case, picks the label, and "/v/.mov"
// counts as having none. Other names are upper-cased from their first entry, with " mpegts" kept
// as " MPEGTS", and only absent or blank names, including an ideographic space, give VIDEO.
TEST(ContainerLabel, Table) {
  struct Case {
    std::optional<std::string> format;
    const char* file;
    const char* label;
  } cases[] = {
      {"mov,mp4,m4a,3gp,3g2,mj2", "/v/Clip.M4V", "M4V"},
      {"mov,mp4,m4a,3gp,3g2,mj2", "/v/clip.mkv", "MP4"},
      {"mov,mp4,m4a,3gp,3g2,mj2", "/v/clip.MOV", "MOV"},
      {"mov,mp4,m4a,3gp,3g2,mj2", "/v/clip.3g2", "3G2"},
      {"mov,mp4,m4a,3gp,3g2,mj2", "/v/clip", "MP4"},
      {"mov,mp4,m4a,3gp,3g2,mj2", "/v/.mov", "MP4"},
      {"mov,mp4,m4a,3gp,3g2,mj2", "/v/a.b.mov", "MOV"},
      {"matroska,webm", "/v/a.webm", "WebM"},
      {"matroska,webm", "/v/a.MKV", "MKV"},
      {"matroska,webm", "/v/a.WEBM", "WebM"},
      {"mpegts", "/v/a.m2ts", "MPEG-TS"},
      {"flv", "/v/a.flv", "FLV"},
      {"avi", "/v/a.avi", "AVI"},
      {"hls,applehttp", "/v/a.m3u8", "HLS"},
      {" mpegts", "/v/a.ts", " MPEGTS"},
      {std::nullopt, "/v/a.mp4", "VIDEO"},
      {" \t\u3000", "/v/a.mp4", "VIDEO"},
      {"", "/v/a.mp4", "VIDEO"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(container_label(c.format, platform::path_from_utf8(c.file)), c.label) << c.file;
}

TEST(BuildMediaInfo, JoinKeyOnlyWithANamedFormat) {
  // Every field a key could need is set, so only the format name varies between the named and
  // unnamed runs below.
  Stream s = video(0, 64, 48);
  s.codec_name = "h264";
  s.profile = "High";
  s.level = 40;
  s.extradata_hash = "SHA256:ab";
  s.pix_fmt = "yuv420p";
  s.sample_aspect_ratio = "1:1";
  s.avg_frame_rate = "25/1";
  s.time_base = "1/12800";
  s.side_data_list.push_back(Rotation{-90});
  auto named = build_media_info(video_report(s, Container{std::string("mov,mp4,m4a,3gp,3g2,mj2"), std::nullopt}),
                                "/v/a.mp4", 1);
  ASSERT_TRUE(named);
  ASSERT_TRUE(named->join_key);
  EXPECT_EQ(named->join_key->video.width, 48u);
  // Rotation -90 counts as three quarter turns, and the key then stores the turned width, 48.
  EXPECT_EQ(named->join_key->video.quarter_turns, 3);
  // No format, a default Container, and a name of spaces all leave the key empty, even though the
  // stream itself is complete.
  for (auto format : {std::optional<Container>{}, std::optional<Container>{Container{}},
                      std::optional<Container>{Container{std::string("  "), std::nullopt}}}) {
    auto m = build_media_info(video_report(s, format), "/v/a.mp4", 1);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->join_key);
  }
}

TEST(BuildMediaInfo, FileName) {
  // The name is the last path part in UTF-8, and the path is kept as given rather than
  // canonicalised.
  auto m = build_media_info(video_report(video(0, 2, 2)), platform::path_from_utf8("/v/клип.mkv"), 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->file_name, "клип.mkv");
  EXPECT_EQ(m->path, platform::path_from_utf8("/v/клип.mkv"));
}

}  // namespace
