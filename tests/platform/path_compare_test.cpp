#include "platform/path_compare.hpp"

#include <gtest/gtest.h>

#include "platform/os.hpp"

namespace velko::platform {
namespace {

TEST(PathCompare, ComponentsDecideNotTheSpelling) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/v/a.mp4", "/v/a.mp4", true},
      {"/v//a.mp4", "/v/a.mp4", true},
      {"/v/./a.mp4", "/v/a.mp4", true},
      {"/v/a.mp4/", "/v/a.mp4", true},
      {"/v/A.mp4", "/v/a.mp4", false},
      {"/v/a.mp4", "v/a.mp4", false},
      {"/v/../a.mp4", "/a.mp4", false},  // ".." may cross a link: not folded
      {"", "", true},
      {"/v/a.mp4", "/v/a.mp4.", false},
      {"/v/..", "/v", false},
#ifndef _WIN32
      {"//v/a.mp4", "/v/a.mp4", true},  // only the slash separates here
      {"./v/a.mp4", "v/a.mp4", true},
      {"/.", "/", true},
      {"/v\\a.mp4", "/v/a.mp4", false},
#else
      {"C:\\v\\a.mp4", "C:/v/a.mp4", true},
      {"C:\\v\\a.mp4", "D:\\v\\a.mp4", false},
      {"C:v\\a.mp4", "C:\\v\\a.mp4", false},
      {"\\\\?\\C:\\v\\a.mp4", "C:\\v\\a.mp4", false},
      {"\\\\srv\\share\\a.mp4", "//srv/share/a.mp4", true},
      {"c:\\v\\a.mp4", "C:\\v\\a.mp4", true},  // the drive letter's case does not matter
      {"\\\\srv\\share\\a.mp4", "\\\\srv\\share\\A.mp4", false},
#endif
  };
  for (const Case& c : cases) {
    const auto a = path_from_utf8(c.a), b = path_from_utf8(c.b);
    EXPECT_EQ(same_path(a, b), c.same) << c.a << " | " << c.b;
    // The keys must give the same answer as same_path in each case, so equal keys mean the same
    // path and different keys mean different ones.
    EXPECT_EQ(path_key(a) == path_key(b), c.same) << c.a << " | " << c.b;
  }
}

}  // namespace
}  // namespace velko::platform
