// Real frames of the library panel driven by synthetic mouse and keyboard input.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "platform/os.hpp"
#include "ui/library.hpp"
#include "ui/ui_fixture.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {
namespace {

using Kind = LibraryAction::Kind;

media::MediaInfo video(const std::string& name, std::optional<std::uint64_t> ms = 61'000) {
  media::MediaInfo m;
  m.file_name = name;
  m.path = platform::path_from_utf8("/videos/" + name);
  m.container = "MP4";
  m.duration_ms = ms;
  m.width = m.height = 64;
  return m;
}

media::MediaList videos(std::size_t n) {
  media::MediaList v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(video("клип " + std::to_string(i) + ".mp4"));
  return v;
}

// The panel sits below a 48-point bar, 192 wide and 600 high; its content has a
// 12-point margin, the header row is 32 high and the list starts 8 below it.
constexpr float kTop = 48, kHeight = 600, kListTop = kTop + 12 + 32 + 8;

class LibraryPanelTest : public test::UiTest {
 protected:
  void draw() {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    access_begin_frame();
    if (disabled) ImGui::BeginDisabled();
    auto a = show_library_side_panel(ImVec2(0, kTop), kHeight, palette, library, selected);
    if (disabled) ImGui::EndDisabled();
    if (a) actions.push_back(*a);
    ImGui::Render();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) draw();
  }
  void move_to(ImVec2 p) {
    ImGui::GetIO().AddMousePosEvent(p.x, p.y);
    frames(2);
  }
  void click(ImVec2 p) {
    move_to(p);
    ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, true);
    draw();
    ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, false);
    frames(2);
  }
  void key(ImGuiKey k) {
    ImGui::GetIO().AddKeyEvent(k, true);
    draw();
    ImGui::GetIO().AddKeyEvent(k, false);
    draw();
  }

  // The scroll area and the rectangle of row i in it, from the toolkit's own state.
  ImGuiWindow* list_window() const {
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).find("velko-library-list") != std::string_view::npos && w->Active) return w;
    return nullptr;
  }
  LibraryRowLayout row(std::size_t i) const {
    ImGuiWindow* w = list_window();
    EXPECT_NE(w, nullptr);
    const float top = w->InnerRect.Min.y + 48.0f * static_cast<float>(i) - w->Scroll.y;
    return library_row_layout(w->InnerRect.Min.x, top, w->InnerRect.GetWidth());
  }
  static ImVec2 centre(const Rect& r) { return ImVec2((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2); }

  const AccessNode* node(std::string_view label) const {
    for (const AccessNode& n : access_nodes())
      if (n.label == label) return &n;
    return nullptr;
  }
  std::vector<std::string> row_labels() const {
    std::vector<std::string> out;
    for (const AccessNode& n : access_nodes())
      if (n.selected.has_value()) out.push_back(n.label);
    return out;
  }

  Palette palette = Palette::for_theme(settings::Theme::Dark);
  media::MediaList library;
  std::optional<std::size_t> selected;
  bool disabled = false;
  std::vector<LibraryAction> actions;
};

TEST_F(LibraryPanelTest, ClickingARowSelectsItAndTheRowsReportThemselves) {
  library = videos(5);
  frames(2);
  EXPECT_EQ(row_labels(), (std::vector<std::string>{"клип 0.mp4", "клип 1.mp4", "клип 2.mp4", "клип 3.mp4",
                                                    "клип 4.mp4"}));
  EXPECT_EQ(row(0).row.y0, kListTop);
  EXPECT_EQ(row(0).row.width(), 168);
  click(centre(row(2).interact));
  ASSERT_EQ(actions, (std::vector<LibraryAction>{{Kind::Select, 2}}));

  selected = 2;
  draw();
  for (const AccessNode& n : access_nodes()) {
    if (n.selected) {
      EXPECT_EQ(*n.selected, n.label == "клип 2.mp4") << n.label;
    }
  }
  ASSERT_NE(node("Убрать «клип 2.mp4» из списка"), nullptr);
  EXPECT_TRUE(node("Убрать «клип 2.mp4» из списка")->enabled);
}

TEST_F(LibraryPanelTest, TheRemoveButtonRemovesAndNeverSelects) {
  library = videos(3);
  selected = 0;
  frames(2);
  click(centre(row(1).remove));
  EXPECT_EQ(actions, (std::vector<LibraryAction>{{Kind::Remove, 1}}));
  // Its right edge is 4 points inside the row.
  EXPECT_EQ(row(1).remove.x1, row(1).row.x1 - 4);
  // Removing the selected last item of three selects the new last one.
  actions.clear();
  selected = 2;
  click(centre(row(2).remove));
  ASSERT_EQ(actions, (std::vector<LibraryAction>{{Kind::Remove, 2}}));
  const LibraryStep s = plan_library_action(actions[0], library.size(), selected);
  EXPECT_EQ(s.selected, 1u);
  EXPECT_TRUE(s.drop_preview);
}

TEST_F(LibraryPanelTest, SelectingTheSelectedRowAgainChangesNothing) {
  library = videos(3);
  selected = 1;
  frames(2);
  click(centre(row(1).interact));
  ASSERT_EQ(actions, (std::vector<LibraryAction>{{Kind::Select, 1}}));
  const LibraryStep s = plan_library_action(actions[0], library.size(), selected);
  EXPECT_EQ(s.load, LibraryStep::Load::Nothing);
  EXPECT_EQ(s.selected, 1u);
}

TEST_F(LibraryPanelTest, TheAddButtonAsksForTheDialog) {
  library = videos(1);
  frames(2);
  ASSERT_NE(node("Добавить файлы"), nullptr);
  // At the right end of the header row: 180 − 16 across, 60 + 16 down.
  click(ImVec2(164, kTop + 12 + 16));
  EXPECT_EQ(actions, (std::vector<LibraryAction>{{Kind::AddVideo, 0}}));
}

TEST_F(LibraryPanelTest, AnEmptyLibraryHasNoListAndNoRows) {
  frames(2);
  EXPECT_EQ(list_window(), nullptr);
  EXPECT_TRUE(row_labels().empty());
  EXPECT_NE(node("Добавить файлы"), nullptr);
  EXPECT_EQ(library_rows_drawn(), 0u);
}

TEST_F(LibraryPanelTest, AThousandRowsDrawOnlyThoseInView) {
  library = videos(1000);
  selected = 500;
  frames(2);
  const std::size_t in_view = static_cast<std::size_t>((kHeight - 12 - 32 - 8 - 12) / 48) + 2;
  EXPECT_LE(library_rows_drawn(), in_view);
  EXPECT_LE(access_nodes().size(), 2 * in_view + 1);
  // The wheel takes the list to its end; the last row is there to click.
  move_to(ImVec2(60, kListTop + 100));
  for (int i = 0; i < 40 && list_window()->Scroll.y < list_window()->ScrollMax.y; ++i) {
    ImGui::GetIO().AddMouseWheelEvent(0, -100);
    frames(2);
  }
  ASSERT_EQ(list_window()->Scroll.y, list_window()->ScrollMax.y);
  EXPECT_LE(library_rows_drawn(), in_view);
  EXPECT_EQ(row_labels().back(), "клип 999.mp4");
  click(centre(row(999).interact));
  EXPECT_EQ(actions, (std::vector<LibraryAction>{{Kind::Select, 999}}));
}

TEST_F(LibraryPanelTest, TheKeyboardReachesAndActivatesARow) {
  library = videos(3);
  frames(2);
  // A click on the panel gives it the keyboard; Tab: the add button, then the first row.
  click(ImVec2(100, kTop + 12 + 16));
  key(ImGuiKey_Tab);
  key(ImGuiKey_Tab);
  key(ImGuiKey_Space);
  EXPECT_EQ(actions, (std::vector<LibraryAction>{{Kind::Select, 0}}));
}

TEST_F(LibraryPanelTest, ADisabledPanelDrawsButDoesNotReact) {
  library = videos(3);
  disabled = true;
  frames(2);
  click(centre(row(1).interact));
  click(centre(row(1).remove));
  click(ImVec2(164, kTop + 12 + 16));
  EXPECT_TRUE(actions.empty());
  ASSERT_EQ(row_labels().size(), 3u);
  for (const AccessNode& n : access_nodes()) EXPECT_FALSE(n.enabled) << n.label;
}

TEST_F(LibraryPanelTest, TheRightEdgeResizesThePanelWithinItsRange) {
  library = videos(2);
  frames(2);
  auto width = [] { return ImGui::FindWindowByName("velko-library-panel")->Size.x; };
  EXPECT_EQ(width(), 192);
  ImGuiIO& io = ImGui::GetIO();
  move_to(ImVec2(190.5f, 400));
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
  frames(2);
  move_to(ImVec2(400, 400));
  frames(2);
  EXPECT_EQ(width(), 224);
  move_to(ImVec2(20, 400));
  frames(2);
  EXPECT_EQ(width(), 160);
  move_to(ImVec2(200, 400));
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
  frames(3);
  EXPECT_EQ(width(), 200);
  EXPECT_TRUE(actions.empty());
}

}  // namespace
}  // namespace velko::ui
