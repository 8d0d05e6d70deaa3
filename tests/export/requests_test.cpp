// From the user's choices to requests: checks, messages, the join plan, and
// what the queue operations queue.
#include <gtest/gtest.h>

#include "export/requests.hpp"
#include "jobs_support.hpp"
#include "platform/os.hpp"
#include "support/support.hpp"

namespace velko::exporting {
namespace {

namespace fs = std::filesystem;
using media::MediaInfo;

// Two keys built with a different codec or width are unequal, which is how the tests make sources
// that cannot be stream-copied together. The remaining fields stay at their defaults.
media::JoinKey key(std::string codec = "h264", std::uint32_t w = 1280) {
  media::JoinKey k;
  k.format_name = "mov,mp4,m4a,3gp,3g2,mj2";
  k.video.codec_name = codec;
  k.video.width = w;
  k.video.height = 720;
  return k;
}

// The default source is a 10-second, 1280x720, 25 fps MP4 with H.264 video and AAC audio at
// /v/<name>, carrying the matching join key(). Passing nullopt makes the duration unknown.
MediaInfo video(std::string name = "clip.mp4", std::optional<std::uint64_t> duration = 10000) {
  MediaInfo m;
  m.duration_ms = duration;
  m.frame_rate = 25.0;
  m.path = fs::path("/v") / name;
  m.file_name = name;
  m.container = "MP4";
  m.video_codec = "h264";
  m.audio_codecs = {"aac"};
  m.join_key = key();
  m.width = 1280;
  m.height = 720;
  m.video_stream = 0;
  return m;
}

// Default export settings except for the codec choice.
ExportSettings settings_with(CodecChoice codec) {
  ExportSettings s;
  s.codec = codec;
  return s;
}

// A range is accepted when start < end <= duration. So 0 to 10000 is accepted, and 500 to 501 is a
// valid 1 ms segment. Empty (500 to 500), reversed, and past-the-end ranges get the same message.
// An unknown duration is refused with its own message.
TEST(BuildExportItem, RangeChecks) {
  struct Case {
    std::optional<std::uint64_t> duration;
    std::uint64_t start, end;
    const char* error;  // nullptr: accepted
  };
  for (const auto& c : std::vector<Case>{{10000, 0, 10000, nullptr},
                                         {10000, 500, 501, nullptr},
                                         {10000, 500, 500, "Проверьте начало и конец отрезка."},
                                         {10000, 600, 500, "Проверьте начало и конец отрезка."},
                                         {10000, 0, 10001, "Проверьте начало и конец отрезка."},
                                         {std::nullopt, 0, 1000, "Длительность видео неизвестна."}}) {
    // The two bools are the AV1 encoder flags in the same order as in Av1EncoderChoice below; with
    // the default codec they play no part.
    auto r = build_export_item(video("clip.mp4", c.duration), c.start, c.end, {}, true, true);
    if (c.error) {
      ASSERT_FALSE(r) << c.start << "-" << c.end;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->start_ms, c.start);
      EXPECT_EQ(r->end_ms, c.end);
    }
  }
}

// The item takes the stream index, frame rate and width from the media, and a missing rate stays
// missing. The output folder comes from the settings resolved against the source's folder: /v plus
// Velko. An MP4 with H.264 and AAC re-encoded to H.264 needs no Matroska.
TEST(BuildExportItem, FillsTheItemFromMediaAndSettings) {
  auto m = video();
  m.video_stream = 2;
  m.frame_rate = std::nullopt;
  ExportSettings s;
  s.codec = CodecChoice::H264;
  s.quality = Quality::High;
  s.output = OutputLocation::velko_folder();
  // An H.264 choice is accepted with both AV1 flags off.
  auto r = build_export_item(m, 100, 900, s, false, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->codec, VideoCodec::H264);
  EXPECT_EQ(r->quality, Quality::High);
  EXPECT_EQ(r->video_stream, 2u);
  EXPECT_FALSE(r->frame_rate);
  EXPECT_EQ(r->source, m.path);
  EXPECT_EQ(r->output_dir, fs::path("/v") / "Velko");
  EXPECT_FALSE(r->matroska);
  EXPECT_EQ(r->width, 1280u);
}

// At 4096x2160, the SVT encoder is chosen only when both its flag and avx2 are set; otherwise aom
// is chosen if available, and with neither the request is refused. At 48x48, SVT is not chosen
// even with every flag set: aom is used, and without aom the request is refused.
TEST(BuildExportItem, Av1EncoderChoice) {
  struct Case {
    std::uint32_t w, h;
    bool svt, aom, avx2;
    std::optional<VideoCodec> codec;  // none: refused
  };
  for (const auto& c : std::vector<Case>{{4096, 2160, true, true, true, VideoCodec::Av1Svt},
                                         {4096, 2160, true, true, false, VideoCodec::Av1Aom},
                                         {4096, 2160, false, true, true, VideoCodec::Av1Aom},
                                         {4096, 2160, true, false, false, std::nullopt},
                                         {4096, 2160, false, false, true, std::nullopt},
                                         {48, 48, true, true, true, VideoCodec::Av1Aom},
                                         {48, 48, true, false, true, std::nullopt}}) {
    auto m = video();
    m.width = c.w;
    m.height = c.h;
    auto r = build_export_item(m, 0, 1000, settings_with(CodecChoice::Av1), c.svt, c.aom, c.avx2);
    if (c.codec) {
      ASSERT_TRUE(r) << c.w << " " << c.svt << c.aom << c.avx2;
      EXPECT_EQ(r->codec, *c.codec) << c.w << " " << c.svt << c.aom << c.avx2;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "В этой сборке FFmpeg нет подходящего кодировщика AV1.");
    }
  }
}

// For stream copy, Matroska is needed when the container is not exactly MP4, MOV or M4V, when the
// video codec name is not recognised, or when any audio codec cannot go into MP4. opus triggers it
// even beside aac. The comparisons are case-sensitive, so "mp4" and "H264" both fall to Matroska.
// The two re-encoding cases from MKV with vp8 and vorbis do not need it.
TEST(NeedsMatroska, Cases) {
  struct Case {
    std::string container, vcodec;
    std::vector<std::string> audio;
    CodecChoice codec;
    bool matroska;
  };
  for (const auto& c : std::vector<Case>{
           {"MP4", "h264", {"aac"}, CodecChoice::Copy, false},
           {"MOV", "hevc", {"alac", "ac3"}, CodecChoice::Copy, false},
           {"M4V", "mpeg4", {}, CodecChoice::Copy, false},
           {"MP4", "h264", {"opus"}, CodecChoice::Copy, true},
           {"MP4", "h264", {"aac", "opus"}, CodecChoice::Copy, true},
           {"MKV", "h264", {"aac"}, CodecChoice::Copy, true},
           {"mp4", "h264", {"aac"}, CodecChoice::Copy, true},
           {"MP4", "\xE2\x80\x94", {"aac"}, CodecChoice::Copy, true},
           {"MP4", "H264", {"aac"}, CodecChoice::Copy, true},
           {"MKV", "vp8", {"vorbis"}, CodecChoice::H264, false},
           {"MKV", "vp8", {"vorbis"}, CodecChoice::Av1, false},
       }) {
    auto m = video();
    m.container = c.container;
    m.video_codec = c.vcodec;
    m.audio_codecs = c.audio;
    EXPECT_EQ(needs_matroska(m, c.codec), c.matroska) << c.container << " " << c.vcodec;
  }
}

// By default the output goes to the source's folder. velko_folder adds a Velko subfolder, which
// for a bare file name is ./Velko. A custom folder ignores the source path.
TEST(ResolveOutputDir, Locations) {
  ExportSettings s;
  EXPECT_EQ(resolve_output_dir(s, "/v/clip.mp4"), fs::path("/v"));
  s.output = OutputLocation::velko_folder();
  EXPECT_EQ(resolve_output_dir(s, "/v/clip.mp4"), fs::path("/v/Velko"));
  EXPECT_EQ(resolve_output_dir(s, "clip.mp4"), fs::path("./Velko"));
  s.output = OutputLocation::custom_folder("/elsewhere/out");
  EXPECT_EQ(resolve_output_dir(s, "/v/clip.mp4"), fs::path("/elsewhere/out"));
}

// Only the first video's size is judged. Flags are in the same order as for build_export_item.
// 63x63 passes with the first flag and avx2 but fails without avx2; 61x200 passes only with the
// second flag. A zero width, or no video at all, is refused even with every flag set.
TEST(Av1Possible, JudgedOnTheFirstVideo) {
  auto small = video();
  small.width = 63;
  small.height = 63;  // counts as 64 x 64
  auto tiny = video();
  tiny.width = 61;
  tiny.height = 200;
  auto zero = video();
  zero.width = 0;
  EXPECT_TRUE(av1_possible({&small}, true, false, true));
  EXPECT_FALSE(av1_possible({&small}, true, false, false));
  EXPECT_FALSE(av1_possible({&tiny}, true, false, true));
  EXPECT_TRUE(av1_possible({&tiny}, true, true, true));
  EXPECT_FALSE(av1_possible({&zero}, true, true, true));
  EXPECT_FALSE(av1_possible({}, true, true, true));
}

// Each refusal has its exact message. Fewer than two videos is checked first, even for an empty
// list. Next come a first video of zero height, and a duration that is missing or zero, where the
// message names the first such file in order. A total that overflows 64 bits is refused
// (UINT64_MAX - 5 plus 10000). So are Copy across different join keys, and AV1 with no usable
// encoder.
TEST(CheckJoinSources, Refusals) {
  auto a = video("a.mp4");
  auto b = video("b.mp4");
  auto zero_size = video("z.mp4");
  zero_size.height = 0;
  auto no_duration = video("nd.mp4", std::nullopt);
  auto zero_duration = video("zd.mp4", 0);
  auto huge = video("huge.mp4", UINT64_MAX - 5);
  auto other = video("other.mp4");
  other.join_key = key("hevc");
  struct Case {
    std::vector<const MediaInfo*> videos;
    CodecChoice codec;
    bool svt, aom;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{&a}, CodecChoice::Copy, true, true, "Для склейки нужно выбрать минимум два видео."},
           {{}, CodecChoice::H264, true, true, "Для склейки нужно выбрать минимум два видео."},
           {{&zero_size, &a}, CodecChoice::H264, true, true, "Не удалось определить размер первого видео."},
           {{&a, &zero_duration}, CodecChoice::H264, true, true,
            "У видео «zd.mp4» длительность неизвестна или равна нулю."},
           {{&a, &no_duration, &b}, CodecChoice::H264, true, true,
            "У видео «nd.mp4» длительность неизвестна или равна нулю."},
           {{&a, &huge}, CodecChoice::H264, true, true, "Слишком большая общая длительность склейки."},
           {{&a, &other}, CodecChoice::Copy, true, true,
            "Быстрая склейка невозможна: исходники различаются форматом, кодеками или параметрами потоков. "
            "Выберите H.264 или AV1."},
           {{&a, &b}, CodecChoice::Av1, false, false,
            "AV1 недоступен для выбранного размера: нет подходящего кодировщика."},
       }) {
    // The last argument is the avx2 flag, as in build_export_item.
    auto r = check_join_sources(c.videos, settings_with(c.codec), c.svt, c.aom, true);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // The same mismatched pair passes with H.264 even with both AV1 flags off, because differing
  // join keys block only stream copy.
  EXPECT_TRUE(check_join_sources({&a, &other}, settings_with(CodecChoice::H264), false, false, true));
}

// The plan takes its size and rate from the first video. 1279x719 rounds to the even 1280x720, and
// the missing rate becomes 30. The total is 10000 + 2500 = 12500. any_audio is true because a has
// audio even though b has none.
TEST(CheckJoinSources, Plan) {
  auto a = video("a.mp4");
  a.width = 1279;
  a.height = 719;
  a.frame_rate = std::nullopt;
  auto b = video("b.mp4", 2500);
  b.audio_codecs = {};
  b.video_stream = 1;
  auto r = check_join_sources({&a, &b}, settings_with(CodecChoice::H264), true, true, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width, 1280u);
  EXPECT_EQ(r->height, 720u);
  EXPECT_EQ(r->frame_rate, 30.0);
  EXPECT_EQ(r->total_ms, 12500u);
  EXPECT_TRUE(r->any_audio);
  EXPECT_FALSE(r->matroska);
  EXPECT_EQ(r->codec, VideoCodec::H264);
  ASSERT_EQ(r->inputs.size(), 2u);
  // A JoinInput records the path, the duration, the video stream index and whether the source has
  // audio.
  EXPECT_EQ(r->inputs[1], (JoinInput{b.path, 2500, 1, false}));

  // Pixels that are not square: the frame has the first video's shape on screen in square pixels.
  struct Shape {
    std::uint32_t w, h, num, den, plan_w, plan_h;
  };
  for (auto s : {Shape{720, 480, 8, 9, 640, 480}, Shape{1440, 1080, 4, 3, 1920, 1080}, Shape{720, 576, 64, 45, 1024, 576},
                 Shape{721, 480, 10, 11, 656, 480}, Shape{1080, 1440, 3, 4, 810, 1440}}) {
    auto wide = video("wide.mp4");
    wide.width = s.w;
    wide.height = s.h;
    wide.pixel_aspect_num = s.num;
    wide.pixel_aspect_den = s.den;
    auto plan = check_join_sources({&wide, &b}, settings_with(CodecChoice::H264), true, true, true);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->width, s.plan_w) << s.w << "x" << s.h;
    EXPECT_EQ(plan->height, s.plan_h) << s.w << "x" << s.h;
  }

  // Stream copy of sources that MP4 cannot hold: Matroska.
  auto c = video("c.mp4");
  auto d = video("d.mp4");
  c.audio_codecs = d.audio_codecs = {"opus"};
  auto copy = check_join_sources({&c, &d}, settings_with(CodecChoice::Copy), true, true, true);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->codec, VideoCodec::Copy);
  EXPECT_TRUE(copy->matroska);

  // A 1x1 first video gives a 2-wide plan. That is too small for SVT, so aom is used even though
  // the SVT flag is on. The 1280x720 pair gets SVT when aom is off, and aom when avx2 is missing.
  auto one = video("one.mp4");
  one.width = one.height = 1;
  auto small = check_join_sources({&one, &b}, settings_with(CodecChoice::Av1), true, true, true);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 2u);
  EXPECT_EQ(small->codec, VideoCodec::Av1Aom);
  auto big = check_join_sources({&a, &b}, settings_with(CodecChoice::Av1), true, false, true);
  EXPECT_EQ(big->codec, VideoCodec::Av1Svt);
  auto no_avx = check_join_sources({&a, &b}, settings_with(CodecChoice::Av1), true, true, false);
  EXPECT_EQ(no_avx->codec, VideoCodec::Av1Aom);
}

// The queue operations, with a runner that records what it was given.
struct Recorded : ::testing::Test {
  // The default Repaint is used. The runner never starts ffmpeg: it appends each request to got
  // under m and reports every job done at /out.
  Recorded() : queue(new_export_queue(Repaint())) {
    queue.runner = [this](ExportRequest r, media::Tools, const CancelSender&, const CancelReceiver&,
                          const StatusSink&) {
      std::lock_guard lk(m);
      got.push_back(r);
      return JobOutcome::done("/out");
    };
  }
  std::vector<std::string> titles() {
    std::vector<std::string> t;
    for (auto& j : queue.jobs) t.push_back(j.title);
    return t;
  }
  std::mutex m;
  std::vector<ExportRequest> got;
  ExportQueue queue;
  media::Tools tools{"ffmpeg", "ffprobe"};
};

// Refused calls queue nothing. A single item gets the cut name and ignores the template. Three
// items give one job each, titled with the segment number. {name} drops the extension and {n} is
// two digits, so the third is "clip part 03". With one_file set, a single joined job carries the
// first item in item and the rest in items; it is the fifth job queued and gets id 5.
TEST_F(Recorded, SegmentExportShapes) {
  auto m = video();
  ExportSettings s;
  std::vector<ExportItem> items;
  for (std::uint64_t i = 0; i < 3; ++i) items.push_back(*build_export_item(m, i * 1000, i * 1000 + 500, s, false, false));

  EXPECT_EQ(queue_segment_export(queue, tools, "clip.mp4", {}, s).error(), "Добавьте отрезок для экспорта.");
  s.name_template = "a:b";
  EXPECT_EQ(queue_segment_export(queue, tools, "clip.mp4", items, s).error(),
            "Имя файла содержит недопустимый символ «:».");
  EXPECT_TRUE(queue.jobs.empty());

  // One item ignores the template.
  ASSERT_TRUE(queue_segment_export(queue, tools, "clip.mp4", {items[0]}, s));
  EXPECT_EQ(queue.jobs.back().request.name, NameSpec::cut());

  s.name_template = "{name} part {n}";
  ASSERT_TRUE(queue_segment_export(queue, tools, "clip.mp4", items, s));
  ASSERT_EQ(queue.jobs.size(), 4u);
  EXPECT_EQ(titles(), (std::vector<std::string>{"clip.mp4", "clip.mp4 · Отрезок 1", "clip.mp4 · Отрезок 2",
                                                 "clip.mp4 · Отрезок 3"}));
  EXPECT_EQ(queue.jobs[3].request.name, NameSpec::named(platform::to_os("clip part 03")));
  EXPECT_EQ(queue.jobs[3].request.item, items[2]);

  s.one_file = true;
  ASSERT_TRUE(queue_segment_export(queue, tools, "clip.mp4", items, s));
  const auto& joined = queue.jobs.back();
  EXPECT_EQ(joined.request.name, NameSpec::joined());
  EXPECT_EQ(joined.request.item, items[0]);
  EXPECT_EQ(joined.request.items, (std::vector<ExportItem>{items[1], items[2]}));
  EXPECT_EQ(joined.title, "clip.mp4");
  EXPECT_EQ(joined.id, 5u);
}

// A zero part length is refused even before the unknown duration is looked at. A zero duration and
// an unknown placeholder are refused next, and none of the three queues anything. A valid split
// covers the whole video (end 10000) in 3000 ms parts. The join accepts b at width 640 because
// H.264 re-encodes, and totals 10000 + 4000. An auto export of two items is one joined job; of one
// item, a cut, with the next id.
TEST_F(Recorded, SplitJoinAndAuto) {
  auto m = video();
  ExportSettings s;
  s.codec = CodecChoice::H264;
  EXPECT_EQ(queue_split(queue, tools, video("x.mp4", std::nullopt), 0, s, true, true).error(),
            "Длительность части должна быть больше нуля.");
  EXPECT_EQ(queue_split(queue, tools, video("x.mp4", 0), 1000, s, true, true).error(),
            "У видео «x.mp4» длительность неизвестна или равна нулю.");
  s.name_template = "{x}";
  EXPECT_EQ(queue_split(queue, tools, m, 1000, s, true, true).error(),
            "Неизвестный плейсхолдер в шаблоне имени: «{x}».");
  EXPECT_TRUE(queue.jobs.empty());
  s.name_template = "";
  ASSERT_TRUE(queue_split(queue, tools, m, 3000, s, true, true));
  EXPECT_EQ(queue.jobs.back().title, "Разделение · clip.mp4");
  EXPECT_EQ(queue.jobs.back().request.split, (SplitSpec{"", 3000}));
  EXPECT_EQ(queue.jobs.back().request.item.end_ms, 10000u);
  EXPECT_EQ(queue.jobs.back().codec_label, 1);

  auto b = video("b.mp4", 4000);
  b.width = 640;
  ASSERT_TRUE(queue_join_videos(queue, tools, {&m, &b}, s, true, true, true));
  const auto& join = queue.jobs.back();
  EXPECT_EQ(join.title, "Склейка · clip.mp4");
  EXPECT_EQ(join.request.name, NameSpec::merged());
  ASSERT_TRUE(join.request.join);
  EXPECT_EQ(join.request.join->total_ms, 14000u);
  EXPECT_EQ(join.request.item.end_ms, 10000u);
  EXPECT_EQ(join.request.item.codec, VideoCodec::H264);

  EXPECT_EQ(queue_auto_export(queue, tools, "auto", {}).error(), "Добавьте отрезок для экспорта.");
  auto one = *build_export_item(m, 0, 1000, {}, false, false);
  auto two = *build_export_item(m, 2000, 3000, {}, false, false);
  auto id = queue_auto_export(queue, tools, "auto", {one, two});
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, queue.jobs.back().id);
  EXPECT_EQ(queue.jobs.back().request.name, NameSpec::joined());
  EXPECT_EQ(queue.jobs.back().request.items, std::vector<ExportItem>{two});
  auto single = queue_auto_export(queue, tools, "auto", {one});
  EXPECT_EQ(queue.jobs.back().request.name, NameSpec::cut());
  EXPECT_EQ(*single, *id + 1);
}

// Through the real runner: three segments, each into a file of its own.
TEST(QueueEndToEnd, SeparateSegmentsGetNumberedNames) {
  VELKO_REQUIRE_FFMPEG();
  test::TempDir dir;
  auto clip = test::probe(test::make_clip(dir.path(), "clip.mp4", {.seconds = 3}));
  ExportSettings s;
  std::vector<ExportItem> items;
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto item = build_export_item(clip, i * 1000, i * 1000 + 1000, s, false, false);
    ASSERT_TRUE(item) << item.error();
    items.push_back(*item);
  }
  ExportQueue queue = new_export_queue(Repaint());
  ASSERT_TRUE(queue_segment_export(queue, test::test_tools(), "clip.mp4", items, s));
  auto auto_id = queue_auto_export(queue, test::test_tools(), "auto", {items[0], items[2]});
  ASSERT_TRUE(auto_id);
  shutdown_export_queue(queue);
  // The handles are gone after the shutdown; read the results from the folder.
  auto base = fs::canonical(dir.path());
  for (const char* name : {"clip_cut_01.mp4", "clip_cut_02.mp4", "clip_cut_03.mp4"}) {
    ASSERT_TRUE(fs::exists(base / name)) << name;
    EXPECT_NEAR(test::seconds(test::probe(base / name)), 1.0, 0.081) << name;
  }
  ASSERT_TRUE(fs::exists(base / "clip_joined.mp4"));
  EXPECT_NEAR(test::seconds(test::probe(base / "clip_joined.mp4")), 2.0, 0.15);
  EXPECT_TRUE(test::velko_leftovers(dir.path()).empty());
}

}  // namespace
}  // namespace velko::exporting
