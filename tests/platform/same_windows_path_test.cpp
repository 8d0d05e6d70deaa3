/*
 * Checks same_windows_path against a table of path pairs, each paired with the verdict it must
 * give. Every pair is checked in both argument orders and through three argument forms: UTF-8
 * views, UTF-16 views made with utf8_to_utf16, and filesystem paths made with path_from_utf8. All
 * forms must agree on every rule in the table, so a change to one overload shows up as a mismatch
 * against the others.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/text.hpp"
#include "platform/os.hpp"
#include "platform/windows_path.hpp"

using velko::platform::same_windows_path;

namespace {

// One table row: two UTF-8 paths and whether they must compare as the same path.
struct SameCase {
  const char* a;
  const char* b;
  bool same;
};

TEST(SameWindowsPath, ComponentRules) {
  const SameCase cases[] = {
      {R"(C:\Videos\a.mp4)", R"(C:\Videos\a.mp4)", true},
      // Both separators, repeated and trailing separators.
      {R"(C:\Videos\a.mp4)", "C:/Videos/a.mp4", true},
      {R"(C:\Videos\a.mp4)", R"(C:\Videos/a.mp4)", true},
      {R"(C:\Videos\\a.mp4)", R"(C:\Videos\a.mp4)", true},
      {R"(C:\\\Videos///a.mp4)", R"(C:\Videos\a.mp4)", true},
      {R"(C:\Videos\)", R"(C:\Videos)", true},
      // Interior "." goes, ".." stays a name of its own.
      {R"(C:\Videos\.\a.mp4)", R"(C:\Videos\a.mp4)", true},
      {R"(C:\.\Videos\.)", R"(C:\Videos)", true},
      {R"(C:\Videos\..\a.mp4)", R"(C:\a.mp4)", false},
      {R"(C:\x\..\a)", R"(C:\x\..\a)", true},
      // A leading "." of a relative path stays.
      {R"(.\a.mp4)", "a.mp4", false},
      {R"(.\a.mp4)", "./a.mp4", true},
      {R"(a\.\b)", R"(a\b)", true},
      // Case matters in names, not in the drive letter.
      {R"(C:\Videos\a.mp4)", R"(C:\videos\a.mp4)", false},
      {R"(C:\Videos\A.mp4)", R"(C:\Videos\a.mp4)", false},
      {R"(c:\Videos\a.mp4)", R"(C:\Videos\a.mp4)", true},
      // Prefix and root must match.
      {R"(C:\a.mp4)", R"(D:\a.mp4)", false},
      {R"(C:\a.mp4)", R"(C:a.mp4)", false},
      {R"(C:\a.mp4)", R"(\a.mp4)", false},
      {R"(\a.mp4)", "a.mp4", false},
      {R"(C:\a.mp4)", R"(\\?\C:\a.mp4)", false},
      {R"(\\?\C:\a.mp4)", R"(\\?\c:\a.mp4)", true},
      {R"(\\server\share\a.mp4)", "//server/share/a.mp4", true},
      {R"(\\server\share\a.mp4)", R"(\\server\share\\a.mp4)", true},
      {R"(\\server\share)", R"(\\server\share\)", true},
      {R"(\\server\share\a.mp4)", R"(\\server\other\a.mp4)", false},
      {R"(\\server\share\a.mp4)", R"(\\Server\share\a.mp4)", false},
      {R"(\\server\share\a.mp4)", R"(\server\share\a.mp4)", false},
      {R"(\\?\UNC\server\share\a.mp4)", R"(\\?\UNC\server\share\a.mp4)", true},
      {R"(\\?\UNC\server\share\a.mp4)", R"(\\server\share\a.mp4)", false},
      {R"(\\.\COM1)", "//./COM1", true},
      // After \\?\ only the backslash separates and "." is a name.
      {R"(\\?\C:\x\.\a)", R"(\\?\C:\x\a)", false},
      {R"(\\?\C:\x/a)", R"(\\?\C:\x\a)", false},
      {R"(\\?\C:\x\\a)", R"(\\?\C:\x\a)", true},
      // Unicode names compare unit for unit.
      {R"(C:\Видео\клип.mp4)", "C:/Видео/клип.mp4", true},
      {R"(C:\Видео\клип.mp4)", R"(C:\видео\клип.mp4)", false},
      {"", "", true},
      {"", ".", false},
  };
  // Each row runs in both argument orders, so the relation must be symmetric: a false row has to
  // stay false whichever side carries the extra prefix, root or component.
  for (const auto& c : cases) {
    EXPECT_EQ(same_windows_path(std::string_view(c.a), std::string_view(c.b)), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(same_windows_path(std::string_view(c.b), std::string_view(c.a)), c.same) << c.b << " | " << c.a;
    // The UTF-16 copies are made from the same UTF-8 text, so the Cyrillic rows check that
    // comparing code units gives the same verdict as comparing the UTF-8 form.
    const std::u16string a16 = velko::text::utf8_to_utf16(c.a), b16 = velko::text::utf8_to_utf16(c.b);
    EXPECT_EQ(same_windows_path(std::u16string_view(a16), std::u16string_view(b16)), c.same) << c.a << " | " << c.b;
    // The path overload gets each row through path_from_utf8, so the verdict must survive that
    // conversion on whatever platform runs the test.
    EXPECT_EQ(same_windows_path(velko::platform::path_from_utf8(c.a), velko::platform::path_from_utf8(c.b)), c.same)
        << c.a << " | " << c.b;
  }
}

}  // namespace
