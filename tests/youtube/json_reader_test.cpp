#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/alloc_count.hpp"
#include "youtube/json_reader.hpp"

namespace velko::youtube {
namespace {

using namespace std::string_literals;
using Library = nlohmann::json;

std::string nested(int levels, const std::string& open, const std::string& inner, const std::string& close) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += open;
  s += inner;
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

std::string object_of_keys(int n, const std::string& last) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return s + "\"" + last + "\":null}";
}

// The reader's tree holds exactly what the library's tree holds: the same
// kinds (integers stay integers), values, keys and order of items, and each
// member is found by its key.
::testing::AssertionResult same_tree(const json::Value& got, const Library& want) {
  using K = json::Value::Kind;
  auto differ = [&](const char* what) {
    return ::testing::AssertionFailure() << what << " differs at " << want.dump(-1, ' ', false, Library::error_handler_t::replace);
  };
  switch (want.type()) {
    case Library::value_t::null:
      return got.is_null() ? ::testing::AssertionSuccess() : differ("null");
    case Library::value_t::boolean:
      return got.is_boolean() && got.boolean() == want.get<bool>() ? ::testing::AssertionSuccess() : differ("boolean");
    case Library::value_t::number_integer:
      return got.kind() == K::integer && got.integer() == want.get<std::int64_t>() ? ::testing::AssertionSuccess()
                                                                                   : differ("integer");
    case Library::value_t::number_unsigned:
      return got.kind() == K::unsigned_integer && got.unsigned_integer() == want.get<std::uint64_t>()
                 ? ::testing::AssertionSuccess()
                 : differ("unsigned integer");
    case Library::value_t::number_float: {
      const double d = want.get<double>();
      return got.kind() == K::floating && got.floating() == d && std::signbit(got.floating()) == std::signbit(d)
                 ? ::testing::AssertionSuccess()
                 : differ("number");
    }
    case Library::value_t::string:
      return got.is_string() && got.text() == want.get_ref<const std::string&>() ? ::testing::AssertionSuccess()
                                                                                 : differ("string");
    case Library::value_t::array: {
      if (!got.is_array() || got.size() != want.size()) return differ("array");
      std::size_t i = 0;
      for (const json::Value& item : got) {
        if (got.at(i) != &item) return differ("item position");
        if (auto r = same_tree(item, want[i++]); !r) return r;
      }
      return i == want.size() ? ::testing::AssertionSuccess() : differ("array length");
    }
    case Library::value_t::object: {
      // The library keeps keys sorted; the reader keeps the text's order.
      if (!got.is_object() || got.size() != want.size()) return differ("object");
      std::size_t n = 0;
      for (auto it = got.begin(); it != got.end(); ++it, ++n) {
        if (got.find(it.key()) != &*it || got.at(n) != &*it) return differ("member look-up");
        auto w = want.find(std::string(it.key()));
        if (w == want.end()) return differ("key");
        if (auto r = same_tree(*it, *w); !r) return r;
      }
      return n == want.size() ? ::testing::AssertionSuccess() : differ("object length");
    }
    default:
      return differ("kind");
  }
}

// What the reader must do, written the plain way: the JSON library's own
// parser, then a walk for repeated keys and depth.
bool valid_tree(const Library& v, int depth) {
  if (!v.is_structured()) return true;
  if (depth + 1 > json::kMaxDepth) return false;
  for (const auto& child : v) {
    if (!valid_tree(child, depth + 1)) return false;
  }
  return true;
}

std::optional<Library> reference(const std::string& s) {
  if (s.find('\0') != std::string::npos) return std::nullopt;
  bool repeated = false;
  std::vector<std::set<std::string>> keys;
  auto cb = [&](int, Library::parse_event_t e, Library& parsed) {
    if (e == Library::parse_event_t::object_start) keys.emplace_back();
    if (e == Library::parse_event_t::object_end) keys.pop_back();
    if (e == Library::parse_event_t::key && !keys.back().insert(parsed.get<std::string>()).second) repeated = true;
    return true;
  };
  Library v = Library::parse(s, cb, /*allow_exceptions=*/false);
  if (v.is_discarded() || repeated || !valid_tree(v, 0)) return std::nullopt;
  return v;
}

TEST(JsonReader, StrictTable) {
  // 10^100 with 401 digits: too long for the fast reader.
  const std::string big = "1" + std::string(400, '0') + "e-300";
  struct Case {
    std::string text;
    bool accepted;
    // The last number of the text, where the row checks it; the library's own
    // reading is then not asked, as it differs between systems (strtod).
    std::optional<double> last_number = std::nullopt;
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
      // A repeated key far from the first, before and after an object's keys are indexed.
      {object_of_keys(15, "k0"), false},
      {object_of_keys(16, "k15"), false},
      {object_of_keys(17, "k0"), false},
      {object_of_keys(5000, "k0"), false},
      {object_of_keys(5000, "k4999"), false},
      {object_of_keys(5000, "k5000"), true},
      {"[" + object_of_keys(40, "x") + "," + object_of_keys(40, "x") + "]", true},
      {"{\"a\":" + object_of_keys(40, "a") + ",\"k0\":0,\"b\":1}", true},
      {"{\"a\":" + object_of_keys(40, "a") + ",\"k0\":0,\"a\":1}", false},
      {"{\"" + std::string(300, 'k') + "\":0,\"" + std::string(300, 'k') + "\":1}", false},
      {R"({"a\u0062":0,"ab":1})", false},
      {R"({"\u00e9":0,"é":1})", false},
      // Escapes and UTF-8.
      {R"("\uD83D\uDE00")", true},
      {R"("\ud83d\ude00")", true},
      {R"("\uDC00")", false},
      {R"("a\uDFFFb")", false},
      {R"({"\uDC00":1})", false},
      {R"("\uD83D")", false},
      {R"("\uD83Dx")", false},
      {R"("\uD83D\u0041")", false},
      {R"("\uD83D\uD83D")", false},
      {R"("\x")", false},
      {R"("\u12G4")", false},
      {R"("\U0041")", false},
      {"\"\xF0\x9F\x98\x80\"", true},
      {"\"\xED\x9F\xBF\"", true},
      {"\"\xC0\x80\"", false},
      {"\"\xC1\xBF\"", false},
      {"\"\xE0\x9F\xBF\"", false},
      {"\"\xED\xA0\x80\"", false},
      {"\"\xED\xB0\x80\"", false},
      {"\"\xF4\x90\x80\x80\"", false},
      {"\"\xF5\x80\x80\x80\"", false},
      {"\"\xE2\x82\"", false},
      {"\"\x80\"", false},
      {"{\"\xFF\":1}", false},
      // One byte order mark may lead, nothing else.
      {"\xEF\xBB\xBF{}", true},
      {"\xEF\xBB\xBF \n[1]", true},
      {"\xEF\xBB\xBF", false},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", false},
      {" \xEF\xBB\xBF{}", false},
      {"\xEF\xBB{}", false},
      {"\xEF{}", false},
      // Numbers: what is finite is read, what overflows is refused.
      {"[0,-0,0.5,-1.5e-3,1E2,1e+2,9223372036854775807,-9223372036854775808,18446744073709551616]", true},
      {"0e400", true},
      {"[0.0e999,1e-400,-1e-99999999999]", true},
      {"1.7976931348623157e308", true},
      {"17976931348623157" + std::string(292, '0'), true},
      {"1e400", false},
      {"-1e309", false},
      {"1.8e308", false},
      {"1000e306", false},
      {"1" + std::string(309, '0'), false},
      {"01", false},
      {"-", false},
      {"-01", false},
      {"1.", false},
      {".5", false},
      {"1e", false},
      {"+1", false},
      {"[1e+]", false},
      {"Infinity", false},
      {"-Infinity", false},
      {"[tru]", false},
      {"nulll", false},
      // The rules hold as well where a number is too big for the fast reader.
      {"{\"a\":0e400}", true},
      {"[0e400,{\"a\":1,\"a\":2}]", false},
      {nested(128, "[", "0e400", "]"), true},
      {nested(129, "[", "0e400", "]"), false},
      {"[0e400] x", false},
      {"[0e400,\"\\uDC00\"]", false},
      // Long numbers read the same on every system: 1 with 20,000 zeros times
      // 10^-20000 is 1 (not 10), with 20,400 zeros as well (not refused).
      {"[1" + std::string(20000, '0') + "e-20000]", true, 1.0},
      {"[1" + std::string(20400, '0') + "e-20400]", true, 1.0},
      {"[1" + std::string(400, '0') + "e-92]", true, 1e308},
      {"[1" + std::string(400, '0') + "e-91]", false},
      {"[-1" + std::string(400, '0') + "e-80]", false},
      {"[1" + std::string(400, '0') + "e-800]", true, 0.0},
      {"[-1" + std::string(400, '0') + "e-800]", true, -0.0},
      {"[0." + std::string(400, '0') + "1" + std::string(400, '0') + "e700]", true, 1e299},
      // Numbers inside strings stay text; the numbers around them keep their order.
      {"[\"1e999\",\"a\\\"2\"," + big + ",-3,0.5,1" + std::string(400, '0') + "e-400]", true, 1.0},
      // A number too long for the fast reader does not let anything else through.
      {"[" + big + ",01]", false},
      {"[" + big + ",1.]", false},
      {"[" + big + ",-]", false},
      {"[" + big + ",1e+]", false},
      {"[" + big + ",.5]", false},
      {"[" + big + ",\"\\uDC00\"]", false},
      {"[" + big + "]x", false},
      {"{\"a\":" + big + ",\"a\":1}", false},
      // Nor is broken text after it read as other numbers: each run of
      // number characters is one number or the text is refused.
      {"[0e400,1.5.3]", false},
      {"[0e400,--1]", false},
      {"[0e400,1e5e3]", false},
      {"[" + big + ",1.5.3]", false},
      {"{\"a\":0e400,\"b\":-1.5e-3.5}", false},
      {"[0e400,-1.5e-3,2E+2,true,false,null,\"1.5.3\",0]", true},
      // An exponent beyond 64 bits decides as a large one does.
      {"1e9999999999999999999", false},
      {"-1e+9999999999999999999", false},
      {"0.0000001e9999999999999999999", false},
      {"[1e-9999999999999999999,-1e-99999999999999999999999]", true},
      {"[0e9999999999999999999,0.0e99999999999999999999999999]", true},
  };
  for (const auto& c : cases) {
    std::optional<json::Document> v = json::parse_strict(c.text);
    EXPECT_EQ(v.has_value(), c.accepted) << testing::PrintToString(c.text.substr(0, 60));
    if (c.last_number) {
      ASSERT_TRUE(v && v->root().is_array() && v->root().size() > 0) << c.text.substr(0, 60);
      const json::Value& last = *v->root().at(v->root().size() - 1);
      ASSERT_EQ(last.kind(), json::Value::Kind::floating) << c.text.substr(0, 60);
      EXPECT_EQ(last.floating(), *c.last_number) << c.text.substr(0, 60);
      EXPECT_EQ(std::signbit(last.floating()), std::signbit(*c.last_number)) << c.text.substr(0, 60);
      continue;
    }
    // The table itself is the plain-way reading's.
    EXPECT_EQ(reference(c.text).has_value(), c.accepted) << testing::PrintToString(c.text);
  }
  // Each number of a text read the long way is its own.
  {
    std::optional<json::Document> v = json::parse_strict("[\"1e999\"," + big + ",-3,18446744073709551615,0.5]");
    ASSERT_TRUE(v);
    const json::Value& r = v->root();
    EXPECT_EQ(r.at(0)->text(), "1e999");
    EXPECT_EQ(r.at(1)->floating(), 1e100);
    EXPECT_EQ(r.at(2)->integer(), -3);
    EXPECT_EQ(r.at(3)->unsigned_integer(), 18446744073709551615u);
    EXPECT_EQ(r.at(4)->floating(), 0.5);
  }
  // The tree is the document's: nothing dropped, reordered or changed.
  const std::string doc =
      R"({"b":[1,-2.5e3,{"c":null,"d":true}],"a":"ж\n\u0416","e":18446744073709551615,"f":-0.0,"g":[[],{}],)"
      R"("h":"\"\\\/\b\f\n\r\t\u0000\u001f\uD83D\uDE00\u00e9é","":""})";
  // Also where a number too big for the fast reader has the text read the other way.
  for (const std::string& text : {doc, "\xEF\xBB\xBF" + doc, "[0e400," + doc + "]"}) {
    std::optional<json::Document> v = json::parse_strict(text);
    ASSERT_TRUE(v);
    EXPECT_TRUE(same_tree(v->root(), Library::parse(text)));
    const json::Value& d = v->root().is_array() ? *v->root().at(1) : v->root();
    EXPECT_EQ(d.find("a")->text(), "ж\nЖ");
    EXPECT_EQ(d.find("h")->text(), "\"\\/\b\f\n\r\t\0\x1f\xF0\x9F\x98\x80\xC3\xA9\xC3\xA9"s);
  }
}

// Look-ups by key and by position, as the readers of replies make them.
TEST(JsonReader, RecordsFindMembersAndItems) {
  std::optional<json::Document> doc =
      json::parse_strict(R"({"o":{"x":{"y":[1]},"n":null,"t":"a"},"a":[{"z":1},null,"b"],"s":"t","big":)" +
                         object_of_keys(50, "last") + "}");
  ASSERT_TRUE(doc);
  const json::Value& root = doc->root();
  EXPECT_EQ(root.find("x"), nullptr);
  EXPECT_EQ(root.find("s")->text(), "t");
  EXPECT_EQ(root.find("s")->find("t"), nullptr);
  EXPECT_EQ(root.find("s")->at(0), nullptr);
  EXPECT_EQ(root.find("s")->size(), 0u);
  EXPECT_TRUE(root.find("s")->begin() == root.find("s")->end());
  EXPECT_EQ(root.find("big")->find("k49")->unsigned_integer(), 49u);
  EXPECT_TRUE(root.find("big")->find("last")->is_null());
  EXPECT_EQ(root.find("big")->at(51), nullptr);
  EXPECT_EQ(root.at(1), root.find("a"));
  EXPECT_EQ(root.at(4), nullptr);
  const json::Value& a = *root.find("a");
  EXPECT_EQ(a.find("z"), nullptr);
  EXPECT_EQ(a.at(2)->text(), "b");
  EXPECT_EQ(a.at(3), nullptr);

  auto o = json::Record::of(*root.find("o"), 3);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->get(0, "x")->find("y")->at(0)->unsigned_integer(), 1u);
  EXPECT_EQ(o->get(1, "n"), nullptr);
  EXPECT_EQ(o->get(1, "absent"), nullptr);
  bool bad = false;
  EXPECT_EQ(json::optional_text(*o, 2, "t", bad), "a");
  EXPECT_EQ(json::optional_text(*o, 1, "n", bad), std::nullopt);
  EXPECT_FALSE(bad);
  EXPECT_EQ(json::optional_text(*o, 0, "x", bad), std::nullopt);
  EXPECT_TRUE(bad);

  // The array form: exactly `fields` values, read by position.
  EXPECT_FALSE(json::Record::of(a, 2));
  EXPECT_FALSE(json::Record::of(*root.find("s"), 1));
  auto arr = json::Record::of(a, 3);
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->get(0, "z")->find("z")->unsigned_integer(), 1u);
  EXPECT_EQ(arr->get(1, "z"), nullptr);
  bad = false;
  EXPECT_EQ(json::optional_text(*arr, 2, "z", bad), "b");
  EXPECT_FALSE(bad);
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
      R"({"n":[0,-0,1e-5,2.5E+300,18446744073709551615,-9223372036854775808,0.1],"s":"\uD83D\uDE00\u00e9\t"})",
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
    std::optional<json::Document> got;
    velko::test::AllocCount cost;
    {
      velko::test::CountAllocations count;
      got = json::parse_strict(s);
      cost = count.so_far();
    }
    const std::optional<Library> want = reference(s);
    ASSERT_EQ(got.has_value(), want.has_value()) << testing::PrintToString(s);
    if (got) {
      ++accepted;
      EXPECT_TRUE(same_tree(got->root(), *want)) << testing::PrintToString(s);
      // Written out again (escaped and in the library's order) and read back,
      // it is the same tree.
      const std::string written = want->dump();
      std::optional<json::Document> again = json::parse_strict(written);
      ASSERT_TRUE(again) << testing::PrintToString(s);
      EXPECT_TRUE(same_tree(again->root(), Library::parse(written))) << testing::PrintToString(s);
    }
    ASSERT_LE(cost.calls, 4 * s.size() + 16) << testing::PrintToString(s);
    ASSERT_LE(cost.bytes, 256 * s.size() + 4096) << testing::PrintToString(s);
  }
  EXPECT_GT(accepted, 500);
}

// Two trees of the reader hold the same kinds, values, keys and order.
bool same_values(const json::Value& a, const json::Value& b) {
  using K = json::Value::Kind;
  if (a.kind() != b.kind() || a.size() != b.size()) return false;
  switch (a.kind()) {
    case K::boolean:
      return a.boolean() == b.boolean();
    case K::integer:
      return a.integer() == b.integer();
    case K::unsigned_integer:
      return a.unsigned_integer() == b.unsigned_integer();
    case K::floating:
      return a.floating() == b.floating() && std::signbit(a.floating()) == std::signbit(b.floating());
    case K::string:
      return a.text() == b.text();
    case K::array:
    case K::object:
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (a.is_object() && i.key() != j.key()) return false;
        if (!same_values(*i, *j)) return false;
      }
      return true;
    default:
      return true;
  }
}

// The text read the long way (a number too big for the fast reader comes
// first) and the fast way (a 0 in its place) is accepted or refused alike, and
// read into the same tree, whatever follows: mutations weighted to numbers.
TEST(JsonReaderFuzz, BothWaysOfReadingAgree) {
  const std::vector<std::string> seeds = {
      R"([1.5,-2e3,0.25E-2,7,-0,10e+1,123456789012345678901234567890])",
      R"({"a":[1e5,-1.5e-3,{"b":0.5}],"c":-12,"d":"1.5.3","e":[true,false,null,3E7]})",
      R"([[-1],[2.5],[3e-1],{"x":4}])",
      R"({"n":[0,-0,1e-5,2.5E+300,18446744073709551615,-9223372036854775808,0.1]})",
  };
  const std::string alphabet = "0123456789.eE+-,[]{}\" tfnrul:"s;
  std::mt19937 rng(20261216);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string s = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = s.empty() ? 0 : rng() % s.size();
      switch (rng() % 4) {
        case 0:
          if (!s.empty()) s[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          s.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 2:
          s.erase(at, 1 + rng() % 3);
          break;
        default: {
          const std::size_t from = s.empty() ? 0 : rng() % s.size();
          s.insert(at, s.substr(from, 1 + rng() % 6));
        }
      }
    }
    const std::optional<json::Document> fast = json::parse_strict("[0," + s + "]");
    const std::optional<json::Document> slow = json::parse_strict("[0e400," + s + "]");
    ASSERT_EQ(fast.has_value(), slow.has_value()) << testing::PrintToString(s);
    ASSERT_EQ(fast.has_value(), reference("[0," + s + "]").has_value()) << testing::PrintToString(s);
    if (!fast) continue;
    ++accepted;
    const json::Value& f = fast->root();
    const json::Value& w = slow->root();
    ASSERT_EQ(f.size(), w.size()) << s;
    EXPECT_EQ(w.at(0)->kind(), json::Value::Kind::floating);
    for (std::size_t k = 1; k < f.size(); ++k) EXPECT_TRUE(same_values(*f.at(k), *w.at(k))) << s;
  }
  EXPECT_GT(accepted, 1000);
}

}  // namespace
}  // namespace velko::youtube
