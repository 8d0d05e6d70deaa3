#include <gtest/gtest.h>

#include <random>

#include "common/text.hpp"
#include "launch/wire.hpp"
#include "support/support.hpp"

namespace velko::launch {
namespace {

Token filled(std::uint8_t v) {
  Token t;
  t.fill(v);
  return t;
}
const Token kTok = filled(0xAB), kId = filled(0x11);

platform::OsString os(std::u16string_view u) { return units_to_os(u); }

std::vector<std::uint8_t> frame_of(const LaunchRequest& r, const Token& tok = kTok) {
  auto f = encode_request(r, tok, kId);
  EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.error());
  return f.ok() ? f.value() : std::vector<std::uint8_t>{};
}

void put_u32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The decoder's failure, which the checks alone give as well.
std::optional<WireError> error_of(const std::vector<std::uint8_t>& f, const Token& tok = kTok) {
  auto r = decode_request(f, tok);
  std::optional<WireError> e;
  if (auto* got = std::get_if<WireError>(&r)) e = *got;
  EXPECT_EQ(check_request(f, tok), e);
  return e;
}

// An Open frame with one path of these units, written by hand.
std::vector<std::uint8_t> hand_made_frame(const std::u16string& units) {
  std::vector<std::uint8_t> f = frame_of({{units_to_os(u"x")}, LaunchKind::Open});
  f.resize(52);
  put_u32(f, 48, static_cast<std::uint32_t>(4 + 2 * units.size()));
  f.insert(f.end(), {static_cast<std::uint8_t>(units.size()), 0, 0, 0});
  for (char16_t c : units) f.insert(f.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
  return f;
}

TEST(Wire, OpenWithoutPathsIsTheBareHeader) {
  const auto f = frame_of({{}, LaunchKind::Open});
  ASSERT_EQ(f.size(), 52u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "VELKOIN1");
  EXPECT_EQ(f[8], 1);
  EXPECT_EQ(f[9], 0);
  EXPECT_EQ(f[10], 0);
  EXPECT_EQ(f[11], 0);
  EXPECT_TRUE(std::equal(f.begin() + 12, f.begin() + 28, kTok.begin()));
  EXPECT_TRUE(std::equal(f.begin() + 28, f.begin() + 44, kId.begin()));
  for (int i = 44; i < 52; ++i) EXPECT_EQ(f[i], 0) << i;
  auto back = decode_request(f, kTok);
  ASSERT_TRUE(std::holds_alternative<LaunchRequest>(back));
  EXPECT_EQ(std::get<LaunchRequest>(back), (LaunchRequest{{}, LaunchKind::Open}));
}

TEST(Wire, PathsAreCountedUnitsLittleEndian) {
  const auto f = frame_of({{os(u"a\u0416")}, LaunchKind::QuickTrim});
  ASSERT_EQ(f.size(), 52u + 4 + 4);
  EXPECT_EQ(f[10], 1);
  EXPECT_EQ(f[44], 1);  // one path
  EXPECT_EQ(f[48], 8);  // payload bytes
  const std::vector<std::uint8_t> payload(f.begin() + 52, f.end());
  EXPECT_EQ(payload, (std::vector<std::uint8_t>{2, 0, 0, 0, 'a', 0, 0x16, 0x04}));
}

TEST(Wire, RoundTripsKeepEveryUnitIncludingUnpairedSurrogates) {
  const std::vector<LaunchRequest> cases = {
      {{os(u"C:\\видео\\клип.mp4")}, LaunchKind::Open},
      {{os(u"C:\\a\xD800z.mp4")}, LaunchKind::QuickTrim},  // lone high surrogate
      {{os(u"C:\\\xDC00.mkv"), os(u"C:\\\xD83D\xDE00.mkv")}, LaunchKind::Join},
      {{os(u"x"), os(u"--open"), os(u"y")}, LaunchKind::Join},
  };
  for (const auto& r : cases) {
    auto back = decode_request(frame_of(r), kTok);
    ASSERT_TRUE(std::holds_alternative<LaunchRequest>(back));
    EXPECT_EQ(std::get<LaunchRequest>(back), r);
    for (std::size_t i = 0; i < r.paths.size(); ++i)
      EXPECT_EQ(os_to_units(std::get<LaunchRequest>(back).paths[i]), os_to_units(r.paths[i]));
  }
}

// A frame from Windows may carry a lone surrogate unit: it is taken, and the
// name it becomes is sent back as the same units.
TEST(Wire, ALoneSurrogateUnitInAFrameIsTaken) {
  for (const std::u16string& units : {std::u16string(u"/v/\xD800"), std::u16string(u"/v/\xDBFF.mp4"),
                                      std::u16string(u"/v/\xDC00"), std::u16string(u"\xDC41"),
                                      std::u16string(u"\xDFFF"), std::u16string(u"a\xD800\xD800" u"b")}) {
    auto back = decode_request(hand_made_frame(units), kTok);
    ASSERT_TRUE(std::holds_alternative<LaunchRequest>(back)) << text::hex_lower(platform::from_os(units_to_os(units)));
    EXPECT_EQ(os_to_units(std::get<LaunchRequest>(back).paths.at(0)), units);
    EXPECT_EQ(os_to_units(units_to_os(units)), units);
  }
}

#ifndef _WIN32
TEST(Wire, BytesThatAreNotUtf8SurviveTheTrip) {
  const platform::OsString raw = std::string("/tmp/\xff\xfe-\xc3(.mp4", 14);
  auto back = decode_request(frame_of({{raw}, LaunchKind::Open}), kTok);
  ASSERT_TRUE(std::holds_alternative<LaunchRequest>(back));
  EXPECT_EQ(std::get<LaunchRequest>(back).paths.at(0), raw);
}

// Names that look like UTF-8 but are not: encoded surrogates (alone, in
// pairs, beside raw bytes that mimic a kept byte), overlong and cut forms.
TEST(Wire, EveryByteStringComesBackExactly) {
  const std::string table[] = {
      "/v/\xed\xa0\x80.mp4",                  // an encoded high surrogate
      "/v/\xed\xb0\x80.mp4",                  // an encoded low surrogate
      "/v/\xed\xa0\x80\xed\xb0\x80.mp4",       // the two: no four-byte character
      "/v/\xed\xa0\xbd\xed\xb8\x80",           // an encoded pair of an emoji
      "/v/\xed\xb2\x80",                      // the encoded form of a kept byte's unit
      "/v/\xed\xa0\x80\x80",                  // a high surrogate, then a stray byte
      "/v/\xc0\xaf\xe0\x80\xaf",              // overlong
      "/v/\xf4\x90\x80\x80\xf0\x9f\x98",      // past U+10FFFF; a cut four-byte form
      "/v/\xf0\x9f\x98\x80 \xd0\x96",          // valid: an emoji and Ж
  };
  for (const std::string& name : table) {
    EXPECT_EQ(units_to_os(os_to_units(name)), name) << text::hex_lower(name);
    auto back = decode_request(frame_of({{name}, LaunchKind::Open}), kTok);
    ASSERT_TRUE(std::holds_alternative<LaunchRequest>(back));
    EXPECT_EQ(std::get<LaunchRequest>(back).paths.at(0), name) << text::hex_lower(name);
  }
  // Seeded: names built from the pieces that matter, the same each run.
  const std::string pieces[] = {"a", "/", "\xd0\x96", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xed\xa0\x80",
                                "\xed\xaf\xbf", "\xed\xb0\x80", "\xed\xb2\x80", "\xed\xbf\xbf", "\x80", "\xed",
                                "\xa0", "\xc3", "\xf0\x9f", "\xff"};
  std::mt19937 rng(11);
  int changed = 0;
  for (int i = 0; i < 100000; ++i) {
    std::string name;
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) name += pieces[rng() % std::size(pieces)];
    if (units_to_os(os_to_units(name)) != name) ++changed;
  }
  EXPECT_EQ(changed, 0);
}

// Both sides of the mapping of a Linux name: a lone surrogate, encoded, is one
// unit as on Windows; an encoded pair, an encoded DC80..DCFF (the kept bytes'
// own units) and a high one before a kept byte stay bytes, so nothing pairs
// up or passes for a kept byte on the way back.
TEST(Wire, LinuxNamesAndTheirUnits) {
  struct Row {
    std::string bytes;
    std::u16string units;
  };
  const Row rows[] = {
      {"/v/\xed\xa0\x80", u"/v/\xD800"},                        // lone high
      {"/v/\xed\xaf\xbf.mp4", u"/v/\xDBFF.mp4"},                // lone high, then text
      {"/v/\xed\xb0\x80", u"/v/\xDC00"},                        // lone low
      {"\xed\xb1\x81", u"\xDC41"},                             // lone low below DC80
      {"\xed\xbf\xbf", u"\xDFFF"},                             // lone low above DCFF
      {"\xed\xa0\x80\xed\xa0\x80", u"\xD800\xD800"},           // two highs do not pair
      {"\xed\xa0\x80\xf0\x9f\x98\x80", u"\xD800\xD83D\xDE00"},  // high, then an emoji
      {"\xf0\x9f\x98\x80\xed\xb0\x80", u"\xD83D\xDE00\xDC00"},  // an emoji, then a low
      {"\xed\xa0\x80\xed\xb0\x80", u"\xDCED\xDCA0\xDC80\xDCED\xDCB0\xDC80"},  // an encoded pair
      {"\xed\xb2\x80", u"\xDCED\xDCB2\xDC80"},                // encoded DC80
      {"\xed\xb3\xbf", u"\xDCED\xDCB3\xDCBF"},                // encoded DCFF
      {"\xed\xa0\x80\x80", u"\xDCED\xDCA0\xDC80\xDC80"},        // high, then a stray byte
      {"\xed\xa0\x80\xff", u"\xDCED\xDCA0\xDC80\xDCFF"},        // high, then a kept byte
      {"\xed\xa0\x80\xed\xa0\x80\xff", u"\xDCED\xDCA0\xDC80\xDCED\xDCA0\xDC80\xDCFF"},  // ...a run of highs
      {"\xed\xa0\x80\xed\xa0\x80.", u"\xD800\xD800."},        // a run of highs, then text
      {"a\xff", u"a\xDCFF"},                                    // a byte that is no UTF-8
      {"\xd0\x96", u"\u0416"},                                  // plain UTF-8
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(text::hex_lower(row.bytes));
    EXPECT_EQ(os_to_units(row.bytes), row.units);
    EXPECT_EQ(units_to_os(row.units), row.bytes);
    // The frame carries the units and comes back as the same name.
    auto back = decode_request(frame_of({{row.bytes}, LaunchKind::Open}), kTok);
    ASSERT_TRUE(std::holds_alternative<LaunchRequest>(back));
    EXPECT_EQ(std::get<LaunchRequest>(back).paths.at(0), row.bytes);
  }
}

// Units that no byte string maps to are refused, not turned into another name.
TEST(Wire, UnitsNoLinuxNameMapsToAreRefused) {
  for (const std::u16string& units : {std::u16string(u"/v/\xDCC3\xDCA9"),   // the kept bytes of é
                                      std::u16string(u"\xDCED\xDCA0\xDC80")}) {  // the kept bytes of a lone high
    EXPECT_EQ(error_of(hand_made_frame(units)), WireError::BadPaths);
  }
}
#endif

TEST(Wire, EncoderRefusals) {
  struct Case {
    LaunchRequest r;
    const char* message;
  } cases[] = {
      {{{os(u"a"), os(u"b")}, LaunchKind::QuickTrim}, "Запрос Velko содержит недопустимое число путей."},
      {{{}, LaunchKind::QuickTrim}, "Запрос Velko содержит недопустимое число путей."},
      {{{os(u"a"), os(u"b")}, LaunchKind::Open}, "Запрос Velko содержит недопустимое число путей."},
      {{{os(u"a")}, LaunchKind::Join}, "Запрос Velko содержит недопустимое число путей."},
      {{{platform::OsString()}, LaunchKind::Open}, "Путь в запросе Velko не может быть пустым."},
      {{{os(u"a"), platform::OsString()}, LaunchKind::Join}, "Путь в запросе Velko не может быть пустым."},
  };
  for (const auto& c : cases) {
    auto f = encode_request(c.r, kTok, kId);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error(), c.message);
  }
}

TEST(Wire, EncoderKeepsTheWholeFrameWithin16MiB) {
  // Two paths whose payload is exactly the limit, then one unit more.
  const std::size_t units_total = (kMaxPayload - 8) / 2;
  LaunchRequest r{{platform::OsString(), platform::OsString()}, LaunchKind::Join};
  r.paths[0] = os(std::u16string(units_total / 2, u'a'));
  r.paths[1] = os(std::u16string(units_total - units_total / 2, u'b'));
  auto ok = encode_request(r, kTok, kId);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), kMaxFrame);
  r.paths[1] += platform::OsString(1, 'c');
  auto too_big = encode_request(r, kTok, kId);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "Запрос Velko больше 16 MiB.");
}

TEST(Wire, DecoderErrorsInTheirOrder) {
  const auto good = frame_of({{os(u"C:\\a.mp4"), os(u"C:\\b.mp4")}, LaunchKind::Join});
  auto with = [&](auto change) {
    auto f = good;
    change(f);
    return f;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
    Token tok;
    WireError want;
  };
  const std::vector<Case> cases = {
      {"51 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 51), kTok, WireError::TooShort},
      {"empty", {}, kTok, WireError::TooShort},
      {"over 16 MiB", std::vector<std::uint8_t>(kMaxFrame + 1, 0), kTok, WireError::TooLarge},
      {"magic", with([](auto& f) { f[0] = 'X'; }), kTok, WireError::BadMagic},
      {"version", with([](auto& f) { f[8] = 2; }), kTok, WireError::BadVersion},
      {"kind 3, wrong token too", with([](auto& f) { f[10] = 3; }), filled(0), WireError::BadKind},
      {"path count", with([](auto& f) { put_u32(f, 44, kMaxPaths + 1); }), kTok, WireError::BadPaths},
      {"payload field 0xFFFFCD", with([](auto& f) { put_u32(f, 48, 0xFFFFCD); }), kTok, WireError::TooLarge},
      {"length field disagrees, wrong token", with([](auto& f) { put_u32(f, 48, 3); }), filled(0),
       WireError::LengthMismatch},
      {"token", good, filled(0), WireError::TokenMismatch},
      {"zero-length path", with([](auto& f) { put_u32(f, 52, 0); }), kTok, WireError::BadPaths},
      {"path past the end", with([](auto& f) { put_u32(f, 52, 1000); }), kTok, WireError::BadPaths},
      {"count above the paths", with([](auto& f) { put_u32(f, 44, 3); }), kTok, WireError::BadPaths},
      {"bytes after the last path", with([](auto& f) { put_u32(f, 44, 1); }), kTok, WireError::LengthMismatch},
      {"kind/count: QuickTrim with two", with([](auto& f) { f[10] = 1; }), kTok, WireError::BadPaths},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.frame, c.tok), c.want);
  }
  // The reserved byte and the request id are not looked at.
  EXPECT_EQ(error_of(with([](auto& f) {
              f[11] = 7;
              f[30] ^= 0xFF;
            })),
            std::nullopt);
}

TEST(Wire, ReplyFrame) {
  const auto r = encode_reply(ReplyStatus::Busy);
  EXPECT_EQ(std::string(r.begin(), r.begin() + 8), "VELKOAK1");
  EXPECT_EQ(r[8], 1);
  EXPECT_EQ(r[9], 0);
  EXPECT_EQ(r[10], 2);
  for (int i = 11; i < 16; ++i) EXPECT_EQ(r[i], 0);
  EXPECT_EQ(decode_reply(r), ReplyStatus::Busy);
  auto bad = r;
  bad[10] = 3;
  EXPECT_EQ(decode_reply(bad), std::nullopt);
  bad = r;
  bad[8] = 2;
  EXPECT_EQ(decode_reply(bad), std::nullopt);
  bad = r;
  bad[15] = 9;  // reserved bytes are not examined
  EXPECT_EQ(decode_reply(bad), ReplyStatus::Busy);
}

// Bounded fuzzing with fixed seeds: random and mutated frames never crash the
// decoder or make it read past the bytes, and what it accepts re-encodes to
// the same frame.
TEST(WireFuzz, DecoderSurvivesRandomAndMutatedFrames) {
  const std::vector<std::vector<std::uint8_t>> seeds = {
      frame_of({{}, LaunchKind::Open}),
      frame_of({{os(u"C:\\a.mp4")}, LaunchKind::QuickTrim}),
      frame_of({{os(u"C:\\a.mp4"), os(u"\\\\srv\\share\\b.mkv"), os(u"\xD800")}, LaunchKind::Join}),
  };
  std::mt19937 rng(20261213);
  int accepted = 0;
  for (int i = 0; i < 60000; ++i) {
    std::vector<std::uint8_t> f;
    if (i % 4 == 0) {
      f.resize(rng() % 200);
      for (auto& b : f) b = static_cast<std::uint8_t>(rng());
    } else {
      f = seeds[rng() % seeds.size()];
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        switch (rng() % 4) {
          case 0:
            if (!f.empty()) f[rng() % f.size()] = static_cast<std::uint8_t>(rng());
            break;
          case 1:
            if (!f.empty()) f.resize(rng() % f.size());
            break;
          case 2:
            f.push_back(static_cast<std::uint8_t>(rng()));
            break;
          default: {
            // The path count, the payload length or the first path's length.
            const std::size_t at = 44 + 4 * (rng() % 3);
            if (f.size() >= at + 4) put_u32(f, at, static_cast<std::uint32_t>(rng() % 8));
          }
        }
      }
    }
    // A heap copy of exactly the frame's size: a read past it is caught by the sanitizers and by a crash here.
    const std::vector<std::uint8_t> exact(f.begin(), f.end());
    auto r = decode_request(exact, kTok);
    const auto* failed = std::get_if<WireError>(&r);
    ASSERT_EQ(check_request(exact, kTok), failed ? std::optional<WireError>(*failed) : std::nullopt);
    if (auto* req = std::get_if<LaunchRequest>(&r)) {
      ++accepted;
      Token id;
      std::copy(exact.begin() + 28, exact.begin() + 44, id.begin());
      auto again = encode_request(*req, kTok, id);
      ASSERT_TRUE(again.ok());
      auto expect = exact;
      expect[11] = 0;
      EXPECT_EQ(again.value(), expect);
    }
  }
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace velko::launch
