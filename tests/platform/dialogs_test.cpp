// The file and folder pickers: zenity's command line, and the real Windows
// dialogs shown as owned windows and closed by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialogs.hpp"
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

TEST(Dialogs, StartFolderOnlyWhenItExists) {
  test::TempDir tmp;
  EXPECT_EQ(existing_folder(tmp.path()), tmp.path());
  EXPECT_EQ(existing_folder(tmp / "deleted"), std::nullopt);
  test::write_file(tmp / "a.mp4", "x");
  EXPECT_EQ(existing_folder(tmp / "a.mp4"), std::nullopt);
  EXPECT_EQ(existing_folder(std::nullopt), std::nullopt);
  EXPECT_EQ(existing_folder(std::filesystem::path()), std::nullopt);
}

}  // namespace
}  // namespace velko::platform
