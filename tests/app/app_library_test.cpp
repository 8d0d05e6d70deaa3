// The library panel's requests, the add-video dialog and the result folder,
// carried out by the App with fake pickers and a fake shell.
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "platform/path_compare.hpp"
#include "ui/export/join_rules.hpp"

namespace velko::app::test {
namespace {

class AppLibrary : public ::testing::Test {
 protected:
  void add(const char* tail) {
    h.app->library.push_back(media_at(abs_path(tail)));
    h.app->segment_lists.emplace_back();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& m : h.app->library) out.push_back(m.file_name);
    return out;
  }
  std::optional<std::string> playing() const {
    if (!h.app->player.media) return std::nullopt;
    return h.app->player.media->file_name;
  }

  AppHarness h;
};

using Kind = ui::LibraryAction::Kind;

TEST_F(AppLibrary, RemovingKeepsTheListsParallelAndTheSelectionSound) {
  add("v/a.mp4");
  add("v/b.mp4");
  add("v/c.mp4");
  h.app->join_list.paths = {abs_path("v/a.mp4"), abs_path("v/c.mp4")};
  h.app->apply_library_action({Kind::Select, 2});
  EXPECT_EQ(playing(), "c.mp4");

  // The selected last item: the new last one is selected and loaded.
  h.app->apply_library_action({Kind::Remove, 2});
  EXPECT_EQ(names(), (std::vector<std::string>{"a.mp4", "b.mp4"}));
  EXPECT_EQ(h.app->segment_lists.size(), 2u);
  EXPECT_EQ(h.app->selected, 1u);
  EXPECT_EQ(playing(), "b.mp4");
  EXPECT_EQ(h.app->join_list.paths, ui::PathList{abs_path("v/a.mp4")});

  // One before the selection: the same video stays selected.
  h.app->apply_library_action({Kind::Remove, 0});
  EXPECT_EQ(h.app->selected, 0u);
  EXPECT_EQ(playing(), "b.mp4");
  EXPECT_TRUE(h.app->join_list.paths.empty());

  // The only item: no selection and an empty player.
  h.app->apply_library_action({Kind::Remove, 0});
  EXPECT_TRUE(h.app->library.empty());
  EXPECT_TRUE(h.app->segment_lists.empty());
  EXPECT_FALSE(h.app->selected);
  EXPECT_FALSE(h.app->player.media);
}

// Removing one video of a long library keys that video alone: the index of the
// others and the Join list's view keep theirs, so neither the removal nor the
// next look-up keys the whole library within one frame.
TEST_F(AppLibrary, RemovingOneVideoOfALongLibraryKeysNoOtherPath) {
  constexpr std::size_t n = 3000;
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < n; ++i) paths.push_back(abs_path("v/" + std::to_string(i) + ".mp4"));
  for (const auto& p : paths) {
    h.app->library.push_back(media_at(p));
    h.app->segment_lists.emplace_back();
  }
  ui::fill_join_list(h.app->join_list, h.app->library);
  h.frame();
  h.app->select_item_by_path(paths[5]);
  ASSERT_EQ(h.app->selected, 5u);

  const std::uint64_t before = platform::path_operations_on_this_thread();
  h.app->apply_library_action({Kind::Remove, 3});
  h.frame();
  h.app->select_item_by_path(paths[n - 1]);
  h.frame();
  EXPECT_LE(platform::path_operations_on_this_thread() - before, 16u) << "paths keyed or compared";

  EXPECT_EQ(h.app->selected, n - 2);
  ASSERT_EQ(h.app->library.size(), n - 1);
  EXPECT_EQ(h.app->library[3].path, paths[4]);
  ASSERT_EQ(h.app->join_list.paths.size(), n - 1);
  EXPECT_EQ(h.app->join_list.paths[3], paths[4]);
  EXPECT_EQ(h.app->join_list.paths.back(), paths.back());
  h.app->select_item_by_path(paths[3]);
  EXPECT_EQ(h.app->selected, n - 2) << "the removed video is found no more";
}

TEST_F(AppLibrary, SelectingTheSelectedItemDoesNotReloadIt) {
  add("v/a.mp4");
  add("v/b.mp4");
  h.app->apply_library_action({Kind::Select, 1});
  const std::uint64_t made = h.textures->made;
  h.app->player.error = "kept";  // a reload would clear it
  h.app->apply_library_action({Kind::Select, 1});
  EXPECT_EQ(h.app->player.error, "kept");
  EXPECT_EQ(h.textures->made, made);
}

TEST_F(AppLibrary, TheAddDialogSendsOneBatch) {
  h.app->settings.last_video_directory = h.settings_dir();
  h.dialogs->next_files = platform::DialogResult::chosen({abs_path("v/x y.mp4"), abs_path("v/«z».mkv")});
  h.app->apply_library_action({Kind::AddVideo, 0});
  ASSERT_EQ(h.dialogs->files.size(), 1u);
  const auto& d = h.dialogs->files[0];
  EXPECT_EQ(d.title, "Добавить видео");
  ASSERT_EQ(d.filters.size(), 2u);
  EXPECT_EQ(d.filters[0].name, "Видео");
  EXPECT_EQ(d.filters[0].extensions.size(), 25u);
  EXPECT_EQ(d.filters[1].name, "Все файлы");
  EXPECT_EQ(d.start_folder, h.settings_dir());
  const auto batch = h.sent();
  ASSERT_TRUE(batch);
  EXPECT_EQ(*batch, (std::vector<fs::path>{abs_path("v/x y.mp4"), abs_path("v/«z».mkv")}));
  EXPECT_FALSE(h.sent()) << "one batch";

  // A remembered folder that is gone: the dialog's own default.
  h.app->settings.last_video_directory = h.settings_dir() / "deleted";
  h.dialogs->next_files = platform::DialogResult::cancelled();
  h.app->open_add_video_dialog(false);
  EXPECT_EQ(h.dialogs->files.back().start_folder, std::nullopt);
  EXPECT_FALSE(h.sent());
  EXPECT_TRUE(h.app->notices.empty()) << "cancelling is silent";

  // No picker on this system: said once, as a notice.
  h.dialogs->next_files = platform::DialogResult::failed(platform::kNoDialogMessage);
  h.app->open_add_video_dialog(false);
  EXPECT_EQ(h.app->notices, std::vector<std::string>{platform::kNoDialogMessage});
}

TEST_F(AppLibrary, AResultFolderTheShellCannotOpenBecomesANotice) {
  h.shell->refusal = platform::shell_code_text(5);
  h.app->open_result_folder(h.settings_dir());
  ASSERT_EQ(h.shell->calls.size(), 1u);
  ASSERT_EQ(h.app->notices.size(), 1u);
  EXPECT_EQ(h.app->notices[0], "Проводник не открыл папку результата. Код оболочки Windows 5.");
  h.app->open_link("https://forum.velko.app/user/report?action=create");
  EXPECT_EQ(h.shell->links.size(), 1u);
  h.app->open_link("file:///etc/passwd");
  EXPECT_EQ(h.shell->links.size(), 1u);
  EXPECT_EQ(h.app->notices.back(), "Не удалось открыть ссылку. Открываются только ссылки https.");
}

}  // namespace
}  // namespace velko::app::test
