#include <gtest/gtest.h>

#include <string>

#include "common/text.hpp"
#include "platform/windows_path.hpp"
#include "platform/os.hpp"

using velko::platform::plain_windows_path;
using velko::platform::validate_windows_path;

namespace {

// Converts a UTF-8 literal to UTF-16 so that table rows, Cyrillic and emoji included, can be
// written as readable text.
std::u16string u16(std::string_view utf8) { return velko::text::utf8_to_utf16(utf8); }

// A UTF-8 path and the verdict validate_windows_path must give for it.
struct PathCase {
  const char* path;  // UTF-8
  bool valid;
};

class ValidateWindowsPath : public ::testing::TestWithParam<PathCase> {};

// Each row goes through the u16string_view overload; the filesystem-path overload is covered
// separately by SystemPaths.
TEST_P(ValidateWindowsPath, Table) {
  const auto& c = GetParam();
  EXPECT_EQ(validate_windows_path(std::u16string_view(u16(c.path))), c.valid) << c.path;
}

// Device names match on the part before the last dot, with trailing spaces ignored and ASCII case
// folded. So con.txt and "CON .mp4" fail, while con.tar.gz (stem con.tar), .con (empty stem),
// com10 and COM0 pass. Control characters below 0x20 fail, while 0x7F, U+0085 and an emoji pass.
INSTANTIATE_TEST_SUITE_P(
    Rules, ValidateWindowsPath,
    ::testing::Values(
        PathCase{R"(\\?\C:\Videos\a.mp4)", true}, PathCase{R"(\\?\d:\a)", true}, PathCase{R"(\\?\C:\)", true},
        PathCase{R"(\\?\C:)", true}, PathCase{R"(\\?\C:\Videos\)", true},
        PathCase{R"(\\?\C:\Видео\клип с пробелами.mp4)", true},
        // Not an extended-length drive path.
        PathCase{R"(C:\a.mp4)", false}, PathCase{R"(Videos\a.mp4)", false}, PathCase{R"(\\server\share\a)", false},
        PathCase{R"(\\?\UNC\server\share\a.mp4)", false}, PathCase{R"(\\.\C:\a)", false},
        PathCase{R"(\\?\1:\a)", false}, PathCase{R"(\\?\CC:\a)", false}, PathCase{R"(\\?\C:a)", false},
        PathCase{R"(//?/C:/a)", false}, PathCase{R"(\\?\Volume{0}\a)", false}, PathCase{"", false},
        // Dot components are names of their own in extended-length paths.
        PathCase{R"(\\?\C:\x\..\y)", false}, PathCase{R"(\\?\C:\x\.\y)", false}, PathCase{R"(\\?\C:\x\.)", false},
        PathCase{R"(\\?\C:\x\\y)", false},
        // Trailing dot or space.
        PathCase{R"(\\?\C:\Videos\a.)", false}, PathCase{R"(\\?\C:\Videos\a )", false},
        PathCase{R"(\\?\C:\Videos. \a)", false},
        // Device names by stem, ignoring ASCII case.
        PathCase{R"(\\?\C:\Videos\con.txt)", false}, PathCase{R"(\\?\C:\Videos\CON .mp4)", false},
        PathCase{R"(\\?\C:\Videos\Lpt9)", false}, PathCase{R"(\\?\C:\nul\a.mp4)", false},
        PathCase{R"(\\?\C:\Videos\com1.)", false}, PathCase{R"(\\?\C:\Videos\con.tar.gz)", true},
        PathCase{R"(\\?\C:\Videos\.con)", true}, PathCase{R"(\\?\C:\Videos\com10)", true},
        PathCase{R"(\\?\C:\Videos\console)", true}, PathCase{R"(\\?\C:\Videos\COM0)", true},
        // Reserved characters and controls; DEL and above are allowed.
        PathCase{R"(\\?\C:\a<b)", false}, PathCase{R"(\\?\C:\a>b)", false}, PathCase{R"(\\?\C:\a:b)", false},
        PathCase{R"(\\?\C:\a"b)", false}, PathCase{R"(\\?\C:\a/b)", false}, PathCase{R"(\\?\C:\a|b)", false},
        PathCase{R"(\\?\C:\a?b)", false}, PathCase{R"(\\?\C:\a*b)", false}, PathCase{"\\\\?\\C:\\a\tb", false},
        PathCase{"\\\\?\\C:\\a\x1f" "b", false}, PathCase{"\\\\?\\C:\\a\x7f" "b", true},
        PathCase{"\\\\?\\C:\\a\xc2\x85" "b", true}, PathCase{"\\\\?\\C:\\\xf0\x9f\x8e\xac.mp4", true}));

// Limits are counted in UTF-16 units of the whole string, including the prefix: 7 + 200 + 1 + 52 =
// 260 passes, and one more unit fails.
TEST(ValidateWindowsPathLimits, WholePathAndName) {
  const std::u16string drive = u"\\\\?\\C:\\";  // 7 units
  // 7 + 253 = 260 units in all.
  std::u16string at_limit = drive + std::u16string(200, u'a') + u"\\" + std::u16string(52, u'b');
  ASSERT_EQ(at_limit.size(), 260u);
  EXPECT_TRUE(validate_windows_path(std::u16string_view(at_limit)));
  EXPECT_FALSE(validate_windows_path(std::u16string_view(at_limit + u"c")));

  // A name of 255 units passes and one of 256 fails, whatever the total.
  EXPECT_TRUE(validate_windows_path(std::u16string_view(drive + std::u16string(253, u'n'))));
  std::u16string name255 = std::u16string(255, u'n');
  // A 255-unit name is within the name limit, but the whole path is over 260, so this case fails
  // on the total rather than on the name.
  EXPECT_FALSE(validate_windows_path(std::u16string_view(drive + name255)));  // 262 in all
  // A 256-unit name breaks the name limit as well as the total.
  EXPECT_FALSE(validate_windows_path(std::u16string_view(drive + std::u16string(256, u'n'))));

  // Characters outside the BMP count as two units each.
  std::u16string emoji = u16("\xf0\x9f\x8e\xac");
  ASSERT_EQ(emoji.size(), 2u);
  std::u16string wide = drive;
  // 126 emoji at 2 units each add 252 units, giving 259; the "x" brings the path to exactly 260,
  // and one more emoji makes 262.
  for (int i = 0; i < 126; ++i) wide += emoji;  // 7 + 252
  wide += u"x";
  EXPECT_TRUE(validate_windows_path(std::u16string_view(wide)));
  EXPECT_FALSE(validate_windows_path(std::u16string_view(wide + emoji)));
}

// A high surrogate with nothing after it, a low surrogate with no high before it, and a
// low-then-high pair all fail, even though each path is short and otherwise valid.
TEST(ValidateWindowsPathLimits, UnpairedSurrogates) {
  std::u16string lone_high = u"\\\\?\\C:\\a";
  lone_high.push_back(static_cast<char16_t>(0xD83C));
  EXPECT_FALSE(validate_windows_path(std::u16string_view(lone_high)));
  std::u16string lone_low = u"\\\\?\\C:\\";
  lone_low.push_back(static_cast<char16_t>(0xDFAC));
  lone_low += u"a";
  EXPECT_FALSE(validate_windows_path(std::u16string_view(lone_low)));
  std::u16string reversed = u"\\\\?\\C:\\";
  reversed.push_back(static_cast<char16_t>(0xDFAC));
  reversed.push_back(static_cast<char16_t>(0xD83C));
  EXPECT_FALSE(validate_windows_path(std::u16string_view(reversed)));
}

// The prefix goes only when the rest can stand as a plain path. A trailing dot, the UNC form, or
// 268 units (7 + 200 + 1 + 60) keep the input as it is, and a path that never had the prefix comes
// back untouched.
TEST(PlainWindowsPath, DropsThePrefixOnlyWhenThePlainFormHolds) {
  EXPECT_EQ(plain_windows_path(std::u16string_view(u"\\\\?\\C:\\Videos\\clip.mp4")), u"C:\\Videos\\clip.mp4");
  EXPECT_EQ(plain_windows_path(std::u16string_view(u"\\\\?\\C:\\Videos\\clip.")), u"\\\\?\\C:\\Videos\\clip.");
  EXPECT_EQ(plain_windows_path(std::u16string_view(u"\\\\?\\UNC\\srv\\share\\a.mp4")),
            u"\\\\?\\UNC\\srv\\share\\a.mp4");
  std::u16string longer = u"\\\\?\\C:\\" + std::u16string(200, u'a') + u"\\" + std::u16string(60, u'b');
  EXPECT_EQ(plain_windows_path(std::u16string_view(longer)), longer);
  EXPECT_EQ(plain_windows_path(std::u16string_view(u"/home/user/a.mp4")), u"/home/user/a.mp4");
}

// The filesystem-path overloads agree with the UTF-16 ones for paths built by path_from_utf8,
// including keeping the prefix on a con.mp4 name.
TEST(PlainWindowsPath, SystemPaths) {
  const auto p = velko::platform::path_from_utf8("\\\\?\\C:\\Видео\\клип.mp4");
  EXPECT_TRUE(validate_windows_path(p));
  EXPECT_EQ(velko::platform::path_to_utf8(plain_windows_path(p)), "C:\\Видео\\клип.mp4");
  const auto con = velko::platform::path_from_utf8("\\\\?\\C:\\Видео\\con.mp4");
  EXPECT_EQ(plain_windows_path(con), con);
#ifndef _WIN32
  // Bytes that are not UTF-8 cannot be written as a Windows name.
  EXPECT_FALSE(validate_windows_path(std::filesystem::path(std::string("\\\\?\\C:\\a\xff.mp4"))));
#endif
}

}  // namespace
