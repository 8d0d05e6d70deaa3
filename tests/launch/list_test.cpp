/*
 * Tests the join-list reader: UTF-16LE decoding, recognising absolute Windows paths, comparing
 * folders, matching the list file name, parsing a list, and reading real list files from the
 * temporary folder. Small helpers build a list's byte form: list_text lays out the header and
 * NUL-terminated paths, and le turns the code units into little-endian bytes. The cases pass those
 * bytes to parse_join_list or write them to a file for read_join_list. The file fixture picks a
 * fresh random name for each test and removes it afterwards, so both the tests that expect
 * deletion and those that expect the file kept leave nothing behind.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "common/text.hpp"
#include "launch/list.hpp"
#include "launch/wire.hpp"
#include "platform/files.hpp"
#include "support/support.hpp"

namespace velko::launch {
namespace {

namespace fs = std::filesystem;

// Converts to UTF-8 only so a failing case can name its path in the test message.
std::string text_of(std::u16string_view u) { return text::utf16_to_utf8(u); }

// Each code unit becomes two bytes, low byte first: for example u"A" (0x0041) gives 0x41, 0x00.
std::vector<std::uint8_t> le(std::u16string_view units) {
  std::vector<std::uint8_t> out;
  for (char16_t c : units) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

// The header, a NUL, then each path with its own NUL, so the text always ends in NUL; with no
// paths it is just the header and one NUL.
std::u16string list_text(std::initializer_list<std::u16string_view> paths) {
  std::u16string s = u"VELKO-JOIN-1";
  s.push_back(0);
  for (auto p : paths) {
    s += p;
    s.push_back(0);
  }
  return s;
}

// The five bytes hold two whole units, 0x0041 and 0x0416, plus a trailing 0x7F that cannot form a
// unit, so only "A" and U+0416 come out; empty input decodes to empty text.
TEST(JoinList, Utf16leDecodingIgnoresAnOddByte) {
  const std::uint8_t b[] = {0x41, 0x00, 0x16, 0x04, 0x7F};
  EXPECT_EQ(decode_utf16le(b), u"A\u0416");
  EXPECT_EQ(decode_utf16le({}), u"");
}

TEST(JoinList, AbsoluteByWindowsRules) {
  const std::pair<std::u16string_view, bool> cases[] = {
      {u"C:\\a.mp4", true},        {u"c:/a.mp4", true},       {u"C:a.mp4", false},
      {u"C:", false},              {u"\\a.mp4", false},       {u"a.mp4", false},
      {u"\\\\srv\\share\\a", true}, {u"\\\\srv\\share", true}, {u"\\\\?\\C:\\a", true},
      {u"\\\\?\\UNC\\s\\x\\a", true}, {u"\\\\.\\pipe\\x", true}, {u"/tmp/a", false},
  };
  for (auto [p, abs] : cases) EXPECT_EQ(is_absolute_windows_path(p), abs) << text_of(p);
}

TEST(JoinList, SameFolderComparesComponentsAndAsciiCaseOnly) {
  const std::tuple<std::u16string_view, std::u16string_view, bool> cases[] = {
      {u"C:\\Users\\Me\\Temp", u"c:\\users\\me\\temp", true},
      {u"C:\\Temp\\", u"C:/Temp", true},
      {u"C:\\Temp\\.\\", u"C:\\Temp", true},
      {u"C:\\Temp", u"C:\\Temp\\x", false},
      {u"C:\\Temp", u"D:\\Temp", false},
      {u"C:\\Temp", u"C:Temp", false},
      {u"C:\\Темп", u"C:\\темп", false},  // non-ASCII names differ by case
      {u"C:\\Темп", u"C:\\Темп", true},
      {u"C:\\Temp", u"\\\\?\\C:\\Temp", false},
      {u"\\\\Srv\\Share\\t", u"\\\\srv\\share\\T", true},
      {u"C:\\a\\..\\b", u"C:\\b", false},
  };
  for (auto [a, b, same] : cases) EXPECT_EQ(same_folder(a, b), same) << text_of(a) << " | " << text_of(b);
}

// The part between "velko-shell-" and ".args" accepts letters, digits, "_" and "-" and may be 120
// characters long, but not 121 and not zero; prefix and extension are case sensitive, and a dot or
// space inside fails.
TEST(JoinList, FileNamePattern) {
  const std::pair<std::string, bool> cases[] = {
      {"velko-shell-a.args", true},
      {"velko-shell-Az09_-x.args", true},
      {"velko-shell-.args", false},
      {"VELKO-shell-a.args", false},
      {"velko-shell-a.b.args", false},
      {"velko-shell-a.ARGS", false},
      {"velko-shell-" + std::string(120, 'x') + ".args", true},
      {"velko-shell-" + std::string(121, 'x') + ".args", false},
      {"velko-shell-a b.args", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_join_list_name(name), ok) << name;
}

// Each malformed list must fail with its own message: empty, odd length, no final NUL, wrong
// header, fewer than two paths, an empty path, and a relative path or something shaped like an
// option.
TEST(JoinList, ParseRulesAndMessages) {
  auto parse = [](const std::vector<std::uint8_t>& b) { return parse_join_list(b); };
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  // A valid list plus one extra byte gives an odd byte count.
  auto odd = le(list_text({u"C:\\a", u"C:\\b"}));
  odd.push_back(0);
  // Dropping the last NUL leaves a well-formed header and paths that only lack the terminator.
  std::u16string no_nul = list_text({u"C:\\a", u"C:\\b"});
  no_nul.pop_back();
  const std::vector<Case> cases = {
      {{}, "Файл списка Velko пуст."},
      {odd, "Файл списка Velko повреждён: нечётная длина UTF-16LE."},
      {le(no_nul), "Файл списка Velko должен заканчиваться нулевым символом."},
      {le(std::u16string(u"VELKO-JOIN-2\0C:\\a\0C:\\b\0", 23)), "Заголовок файла списка Velko должен быть VELKO-JOIN-1."},
      {le(list_text({})), "В файле списка Velko должно быть минимум два пути."},
      {le(list_text({u"C:\\a"})), "В файле списка Velko должно быть минимум два пути."},
      {le(list_text({u"C:\\a", u""})), "Файл списка Velko содержит пустой путь."},
      {le(list_text({u"C:\\a", u"", u"C:\\b"})), "Файл списка Velko содержит пустой путь."},
      {le(list_text({u"C:\\a", u"b.mp4"})), "Файл списка Velko должен содержать только абсолютные пути."},
      {le(list_text({u"C:\\a", u"-i"})), "Файл списка Velko должен содержать только абсолютные пути."},
  };
  // ASSERT stops at the first wrong acceptance, so error() is never called on a success.
  for (const auto& c : cases) {
    auto r = parse(c.bytes);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
  // The second path holds a lone surrogate 0xD800; it must be accepted and reach the returned OS
  // string exactly as units_to_os makes it.
  auto ok = parse(le(list_text({u"C:\\видео\\a.mp4", u"\\\\srv\\s\\b\xD800.mkv"})));
  ASSERT_TRUE(ok.ok()) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ(ok->at(1), units_to_os(u"\\\\srv\\s\\b\xD800.mkv"));
}

// Mutates a valid list 40000 times from a fixed seed, so every run tries the same inputs.
TEST(JoinListFuzz, ParserSurvivesRandomBytes) {
  std::mt19937 rng(7);
  const auto seed = le(list_text({u"C:\\a.mp4", u"C:\\b.mp4"}));
  int accepted = 0;
  for (int i = 0; i < 40000; ++i) {
    std::vector<std::uint8_t> b = seed;
    // One to three edits per input: about a third cut the list to a random length, and the rest
    // overwrite a random byte, a quarter of them with zero, so NULs that split paths appear often.
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      if (rng() % 3 == 0 && !b.empty())
        b.resize(rng() % b.size());
      else if (!b.empty())
        b[rng() % b.size()] = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
    }
    auto r = parse_join_list(std::vector<std::uint8_t>(b));
    // Any accepted input must still meet the parser's rules: at least two paths and none empty.
    if (r.ok()) {
      ++accepted;
      EXPECT_GE(r->size(), 2u);
      for (const auto& p : r.value()) EXPECT_FALSE(p.empty());
    }
  }
  // Requires some mutated inputs to parse, so the checks above are not vacuous.
  EXPECT_GT(accepted, 10);
}

// Real list files in the real temporary folder.
class JoinListFile : public ::testing::Test {
 protected:
  // A random 12-character suffix keeps concurrent runs from sharing one list file in the shared
  // temporary folder.
  void SetUp() override {
    temp_ = fs::temp_directory_path();
    name_ = "velko-shell-" + *platform::random_alphanumeric(12) + ".args";
    path_ = temp_ / name_;
  }
  // Errors are ignored because a successful read has already deleted the file.
  void TearDown() override {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  // Writes raw bytes; the stream closes when f leaves scope, before the reader opens the path.
  void write(const std::vector<std::uint8_t>& b, const fs::path& where) {
    std::ofstream f(where, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  fs::path temp_, path_;
  std::string name_;
#ifdef _WIN32
  // Paths that count as absolute on each system, so the same list passes the parser on both.
  std::u16string a_ = u"C:\\v\\a.mp4", b_ = u"C:\\v\\b.mp4";
#else
  std::u16string a_ = u"/v/a.mp4", b_ = u"/v/b.mp4";
#endif
};

// A successful read returns the paths and also removes the list file.
TEST_F(JoinListFile, ReadDeletesTheFileAndReturnsThePaths) {
  write(le(list_text({a_, b_})), path_);
  auto r = read_join_list(path_);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(os_to_units(r->at(0)), a_);
  EXPECT_FALSE(fs::exists(path_));
}

// A list with a single path fails parsing, and the file stays in place.
TEST_F(JoinListFile, AFailedParseLeavesTheFile) {
  write(le(list_text({a_})), path_);
  auto r = read_join_list(path_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "В файле списка Velko должно быть минимум два пути.");
  EXPECT_TRUE(fs::exists(path_));
}

// Refusals by place, by name and by kind; the list written to path_ first must survive all of
// them.
TEST_F(JoinListFile, RefusedPlacesNamesAndKinds) {
  write(le(list_text({a_, b_})), path_);
  {
    // The name is valid and only the folder is wrong: it is not the temporary folder itself.
    test::TempDir sub_parent;  // not the temporary folder itself
    const fs::path elsewhere = sub_parent.path() / name_;
    write(le(list_text({a_, b_})), elsewhere);
    auto r = read_join_list(elsewhere);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Файл списка Velko должен находиться непосредственно во временной папке.");
  }
  // substr(12) skips "velko-shell-" and the prefix is uppercased; no file is created, so the name
  // check must come before any look at the file.
  const fs::path wrong_name = temp_ / ("VELKO-shell-" + name_.substr(12));
  auto r = read_join_list(wrong_name);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Имя файла списка Velko не соответствует шаблону velko-shell-*.args.");

  // A folder with a matching name in the temporary folder; it is removed before the asserts so a
  // failure leaves nothing behind.
  const fs::path dir = temp_ / ("velko-shell-d" + name_.substr(12));
  fs::create_directory(dir);
  r = read_join_list(dir);
  fs::remove(dir);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Файл списка Velko не является обычным файлом.");
  EXPECT_TRUE(fs::exists(path_));
}

#ifndef _WIN32
// A symbolic link with the right name and place, pointing at a valid list, is refused, and its
// target is not deleted.
TEST_F(JoinListFile, ALinkInTheTemporaryFolderIsRefusedAndKept) {
  test::TempDir elsewhere;
  const fs::path target = elsewhere / "list.args";
  write(le(list_text({a_, b_})), target);
  fs::create_symlink(target, path_);
  auto r = read_join_list(path_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Файл списка Velko не является обычным файлом.");
  EXPECT_TRUE(fs::exists(target));
}
#endif

// The zero padding past the limit would otherwise fail as an empty path, so the expected message
// shows that the size is checked before parsing; adding 2 keeps the length even.
TEST_F(JoinListFile, LargerThan8MiBIsRefused) {
  std::vector<std::uint8_t> big = le(list_text({a_, b_}));
  big.resize(kJoinListLimit + 2, 0);
  write(big, path_);
  auto r = read_join_list(path_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Файл списка Velko больше 8 MiB.");
}

}  // namespace
}  // namespace velko::launch
