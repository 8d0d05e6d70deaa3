// The file and folder pickers: zenity's command line, and the real Windows
// dialogs shown as owned windows and closed by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <string>
#include <vector>

#include "platform/dialogs.hpp"
#include "platform/entry.hpp"
#include "platform/os.hpp"
#include "support/support.hpp"

namespace velko::platform {
namespace {

const std::vector<FileFilter> kFilters = {{"Видео", {"mp4", "mkv", "3gp"}}, {"Все файлы", {"*"}}};

TEST(Dialogs, ZenityCommandLines) {
  test::TempDir tmp;
  OpenFilesDialog d{"Добавить видео", kFilters, tmp.path(), 0x3a00007};
  const auto args = zenity_open_files_args(d);
  const std::vector<std::string> want{"--file-selection",
                                      "--multiple",
                                      "--separator=\n",
                                      "--title=Добавить видео",
                                      "--filename=" + path_to_utf8(tmp.path()) + "/",
                                      "--modal",
                                      "--attach=60817415",
                                      "--file-filter=Видео | *.[mM][pP]4 *.[mM][kK][vV] *.3[gG][pP]",
                                      "--file-filter=Все файлы | *"};
  EXPECT_EQ(args, want);

  // A start folder that does not exist and no owner: both left out.
  PickFolderDialog f{"Папка для экспорта", tmp / "нет", 0};
  EXPECT_EQ(zenity_pick_folder_args(f),
            (std::vector<std::string>{"--file-selection", "--directory", "--title=Папка для экспорта"}));
}

TEST(Dialogs, ZenityAnswer) {
  const auto paths = zenity_paths("/v/клип с пробелами.mp4\n/v/a|b.mkv\r\n\n");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(path_to_utf8(paths[0]), "/v/клип с пробелами.mp4");
  EXPECT_EQ(path_to_utf8(paths[1]), "/v/a|b.mkv");
  EXPECT_TRUE(zenity_paths("").empty());
}

// zenity gets a UTF-8 locale when the one it would inherit is not: Cyrillic
// text is refused in any other. One that is UTF-8 stays, with its language.
TEST(Dialogs, ZenityIsRunInAUtf8Locale) {
  using O = std::optional<std::string>;
  struct Case {
    O lc_all, lc_ctype, lang;
    O want;
  };
  const Case cases[] = {
      {{}, {}, {}, "C.UTF-8"},
      {"", "", "", "C.UTF-8"},
      {"C", {}, "ru_RU.UTF-8", "C.UTF-8"},
      {"POSIX", {}, {}, "C.UTF-8"},
      {{}, {}, "C", "C.UTF-8"},
      {{}, {}, "ru_RU.KOI8-R", "C.UTF-8"},
      {{}, {}, "ru_RU.UTF-8", {}},
      {{}, {}, "ru_RU.utf8", {}},
      {{}, {}, "de_DE.UTF-8@euro", {}},
      {"", "C.UTF-8", "C", {}},
      {"C.utf8", {}, {}, {}},
      {{}, "en_US.ISO-8859-1", "ru_RU.UTF-8", "C.UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lc_all.value_or("-") + " " + c.lc_ctype.value_or("-") + " " + c.lang.value_or("-"));
    EXPECT_EQ(zenity_locale(c.lc_all, c.lc_ctype, c.lang), c.want);
  }
}

TEST(Dialogs, StartFolderOnlyWhenItExists) {
  test::TempDir tmp;
  EXPECT_EQ(existing_folder(tmp.path()), tmp.path());
  EXPECT_EQ(existing_folder(tmp / "deleted"), std::nullopt);
  test::write_file(tmp / "a.mp4", "x");
  EXPECT_EQ(existing_folder(tmp / "a.mp4"), std::nullopt);
  EXPECT_EQ(existing_folder(std::nullopt), std::nullopt);
  EXPECT_EQ(existing_folder(std::filesystem::path()), std::nullopt);
}

#ifndef _WIN32
// The error box on Linux is zenity's, which draws Cyrillic with the
// desktop's fonts: its text reaches it whole, a file name's backslash and
// angle brackets as they are, never read as markup.
TEST(Dialogs, TheLinuxMessageBoxHandsItsTextToZenityWhole) {
  test::TempDir bin;
  const auto said = bin / "said.txt";
  // It tells its locale too, as the C library reads it.
  test::write_file(bin / "zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                       path_to_utf8(said) + "'; done\necho \"locale=${LC_ALL:-${LC_CTYPE:-$LANG}}\" >> '" +
                                       path_to_utf8(said) + "'\n");
  std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
  const auto old_path = env_var("PATH");
  const auto old_display = env_var("DISPLAY");
  setenv("PATH", path_to_utf8(bin.path()).c_str(), 1);
  setenv("DISPLAY", ":0", 1);
  const std::string text = "Не удалось открыть «/v/a\\b <1>.txt».";
  // Started with no locale at all, as `env -u LANG -u LC_ALL velko …`.
  std::vector<std::pair<const char*, std::optional<std::string>>> kept;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    kept.emplace_back(name, env_var(name));
    unsetenv(name);
  }
  message_box(text, true);
  for (const auto& [name, value] : kept)
    if (value) setenv(name, value->c_str(), 1);
  setenv("PATH", old_path ? old_path->c_str() : "", 1);
  if (old_display)
    setenv("DISPLAY", old_display->c_str(), 1);
  else
    unsetenv("DISPLAY");
  const std::string got = test::read_file(said);
  EXPECT_NE(got.find("--error\n"), std::string::npos) << got;
  EXPECT_NE(got.find("--no-markup\n"), std::string::npos) << got;
  EXPECT_NE(got.find("--text=" + text + "\n"), std::string::npos) << got;
  EXPECT_NE(got.find("locale=C.UTF-8\n"), std::string::npos) << got;
}
#endif

}  // namespace
}  // namespace velko::platform
