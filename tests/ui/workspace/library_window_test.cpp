// The library panel in the real main window: the add button, rows chosen and
// removed by the pointer and by the keyboard.
#include <gtest/gtest.h>

#include "dock_window_support.hpp"

namespace velko::test {
namespace {

using ui::AccessRole;

class WholeWindowLibrary : public DockWindow {
 protected:
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& m : app().library) out.push_back(m.file_name);
    return out;
  }
};

TEST_F(WholeWindowLibrary, TheAddButtonOpensTheDialogAndRowsAreChosenAndRemoved) {
  import({make_sound_clip(media_.path(), "a.mp4"), make_sound_clip(media_.path(), "b.mp4"),
          make_sound_clip(media_.path(), "c.mp4")});
  ASSERT_TRUE(ui().click("Добавить файлы"));
  ASSERT_TRUE(dialogs_);
  EXPECT_EQ(dialogs_->opened, 1);

  ASSERT_TRUE(ui().click("b.mp4", AccessRole::Button));
  EXPECT_EQ(app().selected, std::optional<std::size_t>(1));
  EXPECT_EQ(node("b.mp4").selected, std::optional<bool>(true));
  ASSERT_TRUE(ui().click("Убрать «a.mp4» из списка"));
  EXPECT_EQ(names(), (std::vector<std::string>{"b.mp4", "c.mp4"}));
  EXPECT_EQ(app().selected, std::optional<std::size_t>(0)) << "the same video stays selected";
}

TEST_F(WholeWindowLibrary, TheKeyboardChoosesRowsAndTheFocusStaysInPlaceAfterARemoval) {
  import({make_sound_clip(media_.path(), "a.mp4"), make_sound_clip(media_.path(), "b.mp4"),
          make_sound_clip(media_.path(), "c.mp4")});
  ASSERT_TRUE(ui().click("a.mp4", AccessRole::Button));
  ASSERT_TRUE(tab_to("c.mp4")) << ui().describe();
  ui().key(SDLK_SPACE);
  settle();
  EXPECT_EQ(app().selected, std::optional<std::size_t>(2));

  ASSERT_TRUE(tab_to("Убрать «a.mp4» из списка")) << ui().describe();
  ui().key(SDLK_SPACE);
  settle();
  EXPECT_EQ(names(), (std::vector<std::string>{"b.mp4", "c.mp4"}));
  // The first row's remove button keeps the focus, now for the next video: Space again removes it.
  EXPECT_EQ(focused(), "Убрать «b.mp4» из списка");
  ui().key(SDLK_SPACE);
  settle();
  EXPECT_EQ(names(), std::vector<std::string>{"c.mp4"});
  EXPECT_EQ(app().selected, std::optional<std::size_t>(0));
}

}  // namespace
}  // namespace velko::test
