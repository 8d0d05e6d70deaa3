#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "alloc_count.hpp"
#include "youtube/json_reader.hpp"

namespace velko::youtube {
namespace {

using namespace std::string_literals;

std::string nested(int levels, const std::string& open, const std::string& inner, const std::string& close) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += open;
  s += inner;
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

TEST(JsonReader, StrictTable) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"{}", true},
      {"[]", true},
      {"1", true},
      {R"("x")", true},
      {"{\"a\":1} \t\r\n", true},
      {" \n{\"a\":1}", true},
      {R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})", true},
      {nested(128, "[", "", "]"), true},
      {nested(127, "[", "{}", "]"), true},
      {nested(64, "{\"k\":[", "0", "]}"), true},
      {R"({"a":"\u0000"})", true},
      {"", false},
      {" \r\n", false},
      {R"({"a":1,"a":2})", false},
      {R"({"a":1,"b":2,"a":1})", false},
      {R"([{"x":[]},{"a":1,"a":1}])", false},
      {R"({"a":{"b":{"b":0,"b":0}}})", false},
      {nested(129, "[", "", "]"), false},
      {nested(128, "[", "{}", "]"), false},
      {nested(65, "{\"k\":[", "0", "]}"), false},
      {"{\"a\":1}x", false},
      {"{\"a\":1}\0"s, false},
      {"{\"a\":1}\0garbage"s, false},
      {"{\"a\":1} \0 "s, false},
      {"1\0"s, false},
      {"\0{}"s, false},
      {"[1,\0 2]"s, false},
      {"{\"a\":1}\v", false},
      {"{\"a\":1}\f", false},
      {"{\"a\":1}\xC2\xA0", false},
      {"{}{}", false},
      {"[1]]", false},
      {"[1,]", false},
      {R"({"a":1,})", false},
      {"// c\n{}", false},
      {"{\"a\":\"\x01\"}", false},
      {"\"\xFF\"", false},
      {"NaN", false},
      {"'x'", false},
      {R"({"a" 1})", false},
  };
  for (const auto& c : cases) {
    std::optional<json::Value> v = json::parse_strict(c.text);
    EXPECT_EQ(v.has_value(), c.accepted) << testing::PrintToString(c.text);
  }
  // The tree is the document's: nothing dropped, reordered or changed.
  const std::string doc = R"({"b":[1,-2.5e3,{"c":null,"d":true}],"a":"ж\n\u0416","e":18446744073709551615})";
  std::optional<json::Value> v = json::parse_strict(doc);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, json::Value::parse(doc));
  EXPECT_EQ((*v)["a"], "ж\nЖ");
}

// What the reader must do, written the plain way: the JSON library's own
// parser, then a walk for repeated keys and depth.
bool valid_tree(const json::Value& v, int depth) {
  if (!v.is_structured()) return true;
  if (depth + 1 > json::kMaxDepth) return false;
  for (const auto& child : v) {
    if (!valid_tree(child, depth + 1)) return false;
  }
  return true;
}

std::optional<json::Value> reference(const std::string& s) {
  if (s.find('\0') != std::string::npos) return std::nullopt;
  bool repeated = false;
  std::vector<std::set<std::string>> keys;
  auto cb = [&](int, json::Value::parse_event_t e, json::Value& parsed) {
    if (e == json::Value::parse_event_t::object_start) keys.emplace_back();
    if (e == json::Value::parse_event_t::object_end) keys.pop_back();
    if (e == json::Value::parse_event_t::key && !keys.back().insert(parsed.get<std::string>()).second) repeated = true;
    return true;
  };
  json::Value v = json::Value::parse(s, cb, /*allow_exceptions=*/false);
  if (v.is_discarded() || repeated || !valid_tree(v, 0)) return std::nullopt;
  return v;
}

// Bounded fuzzing with fixed seeds: mutated replies never crash the reader,
// it agrees with the plain-way reference on every input, and what it costs in
// allocations grows at most in step with the input's size.
TEST(JsonReaderFuzz, AgreesWithTheReferenceAndCostsInProportion) {
  const std::vector<std::string> seeds = {
      R"({"items":[{"id":"UCabcdefghijklmnopqrstu_","snippet":{"title":"Канал","thumbnails":{"default":{"url":"https://img1.test/a.jpg"}}}}],"nextPageToken":null})",
      R"({"access_token":"at","refresh_token":"rt","scope":"https://api.test/auth/youtube.upload","expires_in":3599})",
      R"({"error":{"errors":[{"reason":"quotaExceeded"}],"code":403,"message":"\u0416\n\"q\""}})",
      R"([[["UCabcdefghijklmnopqrstu_",["T",null]]],null,-1.5e3,true,false,0])",
      nested(126, "[", "{\"a\":1,\"b\":2}", "]"),
  };
  const std::string alphabet = "{}[]\",:0123456789 \t\r\n\\ue.-+tfnalsr"s + '\0';
  std::mt19937 rng(20261214);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string s = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = s.empty() ? 0 : rng() % s.size();
      switch (rng() % 6) {
        case 0:
          if (!s.empty()) s[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          if (!s.empty()) s[at] = static_cast<char>(rng());
          break;
        case 2:
          s.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 3:
          s.erase(at, 1 + rng() % 8);
          break;
        case 4: {
          // A copied slice repeats keys and values.
          const std::size_t from = s.empty() ? 0 : rng() % s.size();
          s.insert(at, s.substr(from, 1 + rng() % 40));
          break;
        }
        default:
          s.resize(at);
      }
    }
    std::optional<json::Value> got;
    test::AllocCount cost;
    {
      test::CountAllocations count;
      got = json::parse_strict(s);
      cost = count.so_far();
    }
    const std::optional<json::Value> want = reference(s);
    ASSERT_EQ(got.has_value(), want.has_value()) << testing::PrintToString(s);
    if (got) {
      ++accepted;
      EXPECT_EQ(*got, *want);
      EXPECT_EQ(json::parse_strict(got->dump()), got);
    }
    ASSERT_LE(cost.calls, 4 * s.size() + 16) << testing::PrintToString(s);
    ASSERT_LE(cost.bytes, 256 * s.size() + 4096) << testing::PrintToString(s);
  }
  EXPECT_GT(accepted, 500);
}

}  // namespace
}  // namespace velko::youtube
