/*
 * Tests the media join-key code: the text normalisers, build_join_key over one video stream plus
 * ordered audio streams, and same_stream_format over the keys that MediaInfo values carry. The
 * fixtures build one fully described video stream and one audio stream. Each test changes one
 * field and checks whether a key is still made, or whether two files still count as joinable. A
 * key is all or nothing: one unusable required field in any stream leaves no key at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "media/join_key.hpp"
#include "media/probe.hpp"

using namespace velko::media;

namespace {

using Text = std::optional<std::string>;

// A video stream with every field the key needs set to a usable value. The Fields test shows how
// they come out: "16:9" becomes "16/9", and the "SHA256:" name is stripped from the digest.
Stream video_stream() {
  Stream s;
  s.index = 0;
  s.codec_type = "video";
  s.codec_name = "h264";
  s.profile = "High";
  s.level = 40;
  s.width = 1920;
  s.height = 1080;
  s.pix_fmt = "yuv420p";
  s.sample_aspect_ratio = "16:9";
  s.avg_frame_rate = "30/1";
  s.r_frame_rate = "30/1";
  s.time_base = "1/15360";
  s.extradata_hash = "SHA256:0123abcd";
  s.color_range = "tv";
  return s;
}

// A complete stereo audio stream. Only the index, codec and sample-rate text vary between tests.
// The rate stays text here and is parsed to an integer in the key, so "48000" becomes 48000u.
Stream audio_stream(std::uint32_t index, const char* codec = "aac", const char* rate = "48000") {
  Stream s;
  s.index = index;
  s.codec_type = "audio";
  s.codec_name = codec;
  s.profile = "LC";
  s.extradata_hash = "SHA256:ffee";
  s.sample_rate = rate;
  s.sample_fmt = "fltp";
  s.channel_layout = "stereo";
  s.channels = 2;
  s.time_base = "1/48000";
  return s;
}

// Uses a fixed format name and a 1920 × 1080 display size, so only the streams and rotation vary.
// The refs keep the order of audio, which the AudioOrderMatters test relies on.
std::optional<JoinKey> key_of(const Stream& v, const std::vector<Stream>& audio = {}, double rotation = 0) {
  std::vector<const Stream*> refs;
  for (const auto& a : audio) refs.push_back(&a);
  return build_join_key("mov,mp4,m4a,3gp,3g2,mj2", v, 1920, 1080, rotation, refs);
}

// The container takes part in the comparison: the same key in "MOV" does not match one in "MP4".
MediaInfo info_with(std::optional<JoinKey> key, const char* container = "MP4") {
  MediaInfo m;
  m.container = container;
  m.join_key = std::move(key);
  return m;
}

// Both normalisers trim whitespace, including the non-breaking space, and turn blank or absent
// text into nullopt. known_text also drops "unknown" and "none" in any case. optional_text keeps
// them trimmed, with their case kept. "nonet" shows that only the whole word counts.
TEST(Normalisers, KnownAndOptionalText) {
  struct Case {
    Text in, known, optional;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" \t\u00a0", std::nullopt, std::nullopt},
      {"unknown", std::nullopt, "unknown"},
      {" UnKnown ", std::nullopt, "UnKnown"},
      {"NONE", std::nullopt, "NONE"},
      {" High 4:4:4 ", "High 4:4:4", "High 4:4:4"},
      {"nonet", "nonet", "nonet"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(known_text(c.in), c.known) << c.in.value_or("<absent>");
    EXPECT_EQ(optional_text(c.in), c.optional) << c.in.value_or("<absent>");
  }
}

// Both sides must be unsigned decimal integers with an optional plus sign, and the ratio is
// reduced by their common divisor: "64:54" gives "32/27" and "007/014" gives "1/2". A zero side, a
// minus sign, a fraction, a third part, the other separator, or a value above 2^64 − 1 gives
// nullopt. The largest value still works: 18446744073709551615 / 5 gives 3689348814741910323/1.
TEST(Normalisers, RatioText) {
  struct Case {
    Text in;
    char sep;
    Text out;
  } cases[] = {
      {"16:9", ':', "16/9"},       {"4:3", ':', "4/3"},          {"32:27", ':', "32/27"},
      {"64:54", ':', "32/27"},     {"0:1", ':', std::nullopt},   {"1:0", ':', std::nullopt},
      {"N/A", ':', std::nullopt},  {"16/9", ':', std::nullopt},  {"60/2", '/', "30/1"},
      {"30000/1001", '/', "30000/1001"}, {"1/90000", '/', "1/90000"}, {" 1 / 90000 ", '/', "1/90000"},
      {"2/2000", '/', "1/1000"},   {"+24/+1", '/', "24/1"},      {"-24/1", '/', std::nullopt},
      {"+/1", '/', std::nullopt},  {"1.5/1", '/', std::nullopt}, {"24/1/1", '/', std::nullopt},
      {"007/014", '/', "1/2"},     {"18446744073709551615/5", '/', "3689348814741910323/1"},
      {"18446744073709551616/1", '/', std::nullopt},             {std::nullopt, '/', std::nullopt},
      {"", '/', std::nullopt},     {"24", '/', std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ratio_text(c.in, c.sep), c.out) << c.in.value_or("<absent>");
}

// The "SHA256" name is optional and matched in any case, with spaces allowed around the colon. The
// hex digest is lowercased. An empty digest, a non-hex character, an inner space or a second colon
// gives nullopt.
TEST(Normalisers, ExtradataHash) {
  struct Case {
    Text in, out;
  } cases[] = {
      {"SHA256:ABCdef09", "abcdef09"}, {"abcdef09", "abcdef09"},  {" sha256 : AB ", "ab"},
      {"SHA256:", std::nullopt},       {"SHA256:xyz", std::nullopt}, {"a:b:c", std::nullopt},
      {"", std::nullopt},              {std::nullopt, std::nullopt}, {"SHA256:ab cd", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extradata_hash_text(c.in), c.out) << c.in.value_or("<absent>");
}

// An unusable first rate falls back to the second. Rates that agree after reduction give the
// reduced one, so 60/2 with 30/1 gives 30/1. A lone usable rate is kept. Rates that disagree, or
// two unusable ones, give nullopt.
TEST(Normalisers, FrameRateText) {
  EXPECT_EQ(frame_rate_text("0/0", "30/1"), Text("30/1"));
  EXPECT_EQ(frame_rate_text("60/2", "30/1"), Text("30/1"));
  EXPECT_EQ(frame_rate_text("24000/1001", std::nullopt), Text("24000/1001"));
  EXPECT_EQ(frame_rate_text("24000/1001", "24/1"), std::nullopt);
  EXPECT_EQ(frame_rate_text("0/0", "0/0"), std::nullopt);
}

// Turns are taken modulo 360, and negative angles wrap: −90 gives 3 and −450 also gives 3. A small
// tolerance around each quarter is accepted: 89.5 and 90.8 pass, while 89 and 91 fail. Infinity
// and NaN give nullopt.
TEST(Normalisers, QuarterTurns) {
  struct Case {
    double degrees;
    std::optional<std::uint8_t> turns;
  } cases[] = {{0, 0},     {90, 1},     {180, 2},    {-180, 2},         {270, 3},          {-90, 3},
               {90.5, 1},  {89.5, 1},   {89, std::nullopt}, {45, std::nullopt}, {360, 0}, {-450, 3},
               {90.8, 1},  {91, std::nullopt},  {-0.0, 0},   {INFINITY, std::nullopt}, {NAN, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(quarter_turns(c.degrees), c.turns) << c.degrees;
}

TEST(BuildJoinKey, Fields) {
  // A rotation of −90 degrees becomes 3 quarter turns, and colour fields absent from the stream
  // stay nullopt in the key.
  auto k = key_of(video_stream(), {audio_stream(1)}, -90);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->format_name, "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(k->video.extradata_hash, "0123abcd");
  EXPECT_EQ(k->video.sample_aspect_ratio, "16/9");
  EXPECT_EQ(k->video.frame_rate, "30/1");
  EXPECT_EQ(k->video.time_base, "1/15360");
  EXPECT_EQ(k->video.color_range, Text("tv"));
  EXPECT_EQ(k->video.color_space, std::nullopt);
  EXPECT_EQ(k->video.quarter_turns, 3);
  EXPECT_EQ(k->video.level, 40);
  EXPECT_EQ(k->video.width, 1920u);
  ASSERT_EQ(k->audio.size(), 1u);
  EXPECT_EQ(k->audio[0].sample_rate, 48000u);
  EXPECT_EQ(k->audio[0].extradata_hash, "ffee");
}

// Each lambda spoils one required field. The profile "Unknown" fails in any case, and the level
// must be above zero.
TEST(BuildJoinKey, RequiredVideoFields) {
  struct Case {
    const char* what;
    void (*spoil)(Stream&);
  } cases[] = {
      {"no codec", [](Stream& s) { s.codec_name.reset(); }},
      {"profile unknown", [](Stream& s) { s.profile = "Unknown"; }},
      {"blank profile", [](Stream& s) { s.profile = "  "; }},
      {"no level", [](Stream& s) { s.level.reset(); }},
      {"level 0", [](Stream& s) { s.level = 0; }},
      {"negative level", [](Stream& s) { s.level = -99; }},
      {"no extradata", [](Stream& s) { s.extradata_hash.reset(); }},
      {"pix_fmt none", [](Stream& s) { s.pix_fmt = "none"; }},
      {"sar 0:1", [](Stream& s) { s.sample_aspect_ratio = "0:1"; }},
      {"rates disagree", [](Stream& s) { s.avg_frame_rate = "24000/1001", s.r_frame_rate = "24/1"; }},
      {"no rate", [](Stream& s) { s.avg_frame_rate = "0/0", s.r_frame_rate.reset(); }},
      {"no time base", [](Stream& s) { s.time_base.reset(); }},
  };
  for (const auto& c : cases) {
    // A fresh stream for each case keeps one spoil from hiding behind another.
    Stream s = video_stream();
    c.spoil(s);
    EXPECT_FALSE(key_of(s)) << c.what;
  }
  // A rotation outside the tolerance drops the whole key, not just the turn count; 89.5 still
  // rounds to one turn.
  EXPECT_FALSE(key_of(video_stream(), {}, 89)) << "89 degrees is not a quarter turn";
  EXPECT_FALSE(key_of(video_stream(), {}, 45));
  EXPECT_TRUE(key_of(video_stream(), {}, 89.5));

  // Colour fields never prevent the key; "unknown" stays a value.
  Stream s = video_stream();
  s.color_range = "unknown";
  s.color_primaries.reset();
  auto k = key_of(s);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->video.color_range, Text("unknown"));
}

// Each spoiled stream is checked twice: alone through audio_key, and as the second stream after a
// good one. That second check shows that one bad audio stream costs the whole key.
TEST(BuildJoinKey, EveryAudioStreamMustBeDescribed) {
  struct Case {
    const char* what;
    void (*spoil)(Stream&);
  } cases[] = {
      {"profile unknown", [](Stream& s) { s.profile = "unknown"; }},
      {"no sample rate", [](Stream& s) { s.sample_rate.reset(); }},
      {"sample rate 0", [](Stream& s) { s.sample_rate = "0"; }},
      {"sample rate too big", [](Stream& s) { s.sample_rate = "4294967296"; }},
      {"sample rate decimal", [](Stream& s) { s.sample_rate = "48000.0"; }},
      {"no channels", [](Stream& s) { s.channels.reset(); }},
      {"0 channels", [](Stream& s) { s.channels = 0; }},
      {"layout none", [](Stream& s) { s.channel_layout = "none"; }},
      {"no sample format", [](Stream& s) { s.sample_fmt.reset(); }},
      {"bad time base", [](Stream& s) { s.time_base = "0/1"; }},
      {"bad hash", [](Stream& s) { s.extradata_hash = "SHA256:zz"; }},
  };
  for (const auto& c : cases) {
    Stream bad = audio_stream(2);
    c.spoil(bad);
    EXPECT_FALSE(audio_key(bad)) << c.what;
    EXPECT_FALSE(key_of(video_stream(), {audio_stream(1), bad})) << c.what;
  }
  // Surrounding spaces and a plus sign are accepted, so " +44100 " parses as 44100.
  Stream padded = audio_stream(1, "aac", " +44100 ");
  auto k = audio_key(padded);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->sample_rate, 44100u);
}

// An empty list is not joinable, and neither is any list holding a file without a key, wherever it
// sits. One keyed file alone is joinable, and so is the same file listed twice.
TEST(SameStreamFormat, Contract) {
  auto key = key_of(video_stream(), {audio_stream(1)});
  ASSERT_TRUE(key);
  const MediaInfo a = info_with(key), b = info_with(key), none = info_with(std::nullopt);
  EXPECT_FALSE(same_stream_format({}));
  EXPECT_TRUE(same_stream_format({&a}));
  EXPECT_FALSE(same_stream_format({&none}));
  EXPECT_TRUE(same_stream_format({&a, &b, &a}));
  EXPECT_FALSE(same_stream_format({&none, &a}));
  EXPECT_FALSE(same_stream_format({&a, &none}));
}

// Different spellings of one value still match once normalised: 32:18 against 16:9, 60/2 with a
// 0/0 average, a capitalised digest without its name, and the time base 2/30720, which reduces to
// 1/15360. Real differences do not match, including a profile that differs only in case and a
// colour field present on one side only.
TEST(SameStreamFormat, EdgeCases) {
  struct Case {
    const char* what;
    bool joinable;
    std::optional<JoinKey> (*other)();
    const char* container;
  } cases[] = {
      {"16:9 written as 32:18", true,
       [] {
         Stream s = video_stream();
         s.sample_aspect_ratio = "32:18";
         return key_of(s, {audio_stream(1)});
       },
       "MP4"},
      {"16:9 against 32:27", false,
       [] {
         Stream s = video_stream();
         s.sample_aspect_ratio = "32:27";
         return key_of(s, {audio_stream(1)});
       },
       "MP4"},
      {"30/1 written as 60/2 with 0/0 average", true,
       [] {
         Stream s = video_stream();
         s.avg_frame_rate = "0/0";
         s.r_frame_rate = "60/2";
         return key_of(s, {audio_stream(1)});
       },
       "MP4"},
      {"30000/1001 against 30/1", false,
       [] {
         Stream s = video_stream();
         s.avg_frame_rate = s.r_frame_rate = "30000/1001";
         return key_of(s, {audio_stream(1)});
       },
       "MP4"},
      {"digest in capitals without its name", true,
       [] {
         Stream s = video_stream();
         s.extradata_hash = "0123ABCD";
         return key_of(s, {audio_stream(1)});
       },
       "MP4"},
      {"time base 2/30720", true,
       [] {
         Stream s = video_stream();
         s.time_base = "2/30720";
         return key_of(s, {audio_stream(1)});
       },
       "MP4"},
      {"same key in MOV", false, [] { return key_of(video_stream(), {audio_stream(1)}); }, "MOV"},
      {"no audio", false, [] { return key_of(video_stream()); }, "MP4"},
      {"other sample rate", false, [] { return key_of(video_stream(), {audio_stream(1, "aac", "44100")}); }, "MP4"},
      {"rotated", false, [] { return key_of(video_stream(), {audio_stream(1)}, 180); }, "MP4"},
      {"profile case differs", false,
       [] {
         Stream s = video_stream();
         s.profile = "high";
         return key_of(s, {audio_stream(1)});
       },
       "MP4"},
      {"colour space only here", false,
       [] {
         Stream s = video_stream();
         s.color_space = "bt709";
         return key_of(s, {audio_stream(1)});
       },
       "MP4"},
  };
  // The reference every case is compared with: the unmodified streams in an MP4.
  const MediaInfo first = info_with(key_of(video_stream(), {audio_stream(1)}));
  ASSERT_TRUE(first.join_key);
  for (const auto& c : cases) {
    const MediaInfo other = info_with(c.other(), c.container);
    // Both orders are checked, so the result must not depend on which file comes first.
    EXPECT_EQ(same_stream_format({&first, &other}), c.joinable) << c.what;
    EXPECT_EQ(same_stream_format({&other, &first}), c.joinable) << c.what;
  }
}

// The same two codecs in swapped positions give different keys, while a rebuild in the same order
// matches.
TEST(SameStreamFormat, AudioOrderMatters) {
  const std::vector<Stream> ab = {audio_stream(1, "aac"), audio_stream(2, "opus")};
  const std::vector<Stream> ba = {audio_stream(1, "opus"), audio_stream(2, "aac")};
  const MediaInfo x = info_with(key_of(video_stream(), ab)), y = info_with(key_of(video_stream(), ba)),
                  z = info_with(key_of(video_stream(), ab));
  ASSERT_TRUE(x.join_key && y.join_key);
  EXPECT_FALSE(same_stream_format({&x, &y}));
  EXPECT_TRUE(same_stream_format({&x, &z}));
}

TEST(SameStreamFormat, FormatNameAndDisplaySizeTakePart) {
  Stream v = video_stream();
  auto base = build_join_key("matroska,webm", v, 1920, 1080, 0, {});
  auto other_format = build_join_key("matroska", v, 1920, 1080, 0, {});
  // Width and height swapped give a different display size, which alone is enough to prevent a
  // match, as a different format name is.
  auto other_size = build_join_key("matroska,webm", v, 1080, 1920, 0, {});
  ASSERT_TRUE(base && other_format && other_size);
  const MediaInfo a = info_with(base, "MKV"), b = info_with(other_format, "MKV"), c = info_with(other_size, "MKV");
  EXPECT_FALSE(same_stream_format({&a, &b}));
  EXPECT_FALSE(same_stream_format({&a, &c}));
}

}  // namespace
