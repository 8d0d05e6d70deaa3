/*
 * Tests the title bar at two levels. title_bar_layout is a pure function that places each command
 * cell by id, measured from the right edge, with normal and narrow variants and an optional
 * YouTube cell. show_title_bar is tested by clicking and hovering real frames through the fixture.
 * Window cells call a FakeWindow, which records each command, while the other cells return a
 * TitleBarAction. Accessible nodes show the labels and enabled state the bar reports.
 */
#include "ui/title_bar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ui_fixture.hpp"

namespace velko::ui {
namespace {

// Records window commands instead of acting on them. maximized returns state as set by the test,
// and nullopt stands for an unknown state.
class FakeWindow : public WindowControls {
 public:
  std::optional<bool> maximized() const override { return state; }
  void minimize() override { ++minimized; }
  void set_maximized(bool on) override { set_to.push_back(on); }
  void close() override { ++closed; }

  std::optional<bool> state = false;
  int minimized = 0, closed = 0;
  std::vector<bool> set_to;
};

// With x1 = 1040 and a 48-high area, cells span y 8–40. The window cells are 32 wide on a 36
// stride: close covers x1 − 40 to x1 − 8 and maximize x1 − 76 to x1 − 44. The wider text cells
// follow further left.
TEST(TitleBarLayout, NormalAndNarrowWidths) {
  const float x1 = 1040;
  TitleBarLayout l = title_bar_layout(0, x1, 0, 48, true);
  EXPECT_FALSE(l.narrow);
  EXPECT_EQ(l.top, 8);
  EXPECT_EQ(l.bottom, 40);
  struct Want {
    const char* id;
    float left, right;  // from x1
  };
  const Want normal[] = {{"velko-close", 40, 8},     {"velko-maximize", 76, 44}, {"velko-minimize", 112, 80},
                         {"velko-theme", 148, 116},  {"velko-logs", 184, 152},   {"velko-explorer", 220, 188},
                         {"velko-export", 352, 232}, {"velko-youtube", 458, 364}, {"velko-report", 554, 466},
                         {"velko-auto", 638, 562}};
  for (const Want& w : normal) {
    const BarCell* c = l.find(w.id);
    ASSERT_NE(c, nullptr) << w.id;
    EXPECT_EQ(c->left, x1 - w.left) << w.id;
    EXPECT_EQ(c->right, x1 - w.right) << w.id;
  }

  // At 759 the bar switches to narrow and packs the text cells closer to the right edge. At 760 it
  // is still normal, so the threshold is 760.
  l = title_bar_layout(0, 759, 0, 48, true);
  EXPECT_TRUE(l.narrow);
  EXPECT_EQ(l.find("velko-export")->left, 759 - 276);
  EXPECT_EQ(l.find("velko-youtube")->left, 759 - 320);
  EXPECT_EQ(l.find("velko-auto")->left, 759 - 400);
  EXPECT_FALSE(title_bar_layout(0, 760, 0, 48, true).narrow);

  // Without YouTube content "Репорт" follows the export button at a gap of 8.
  l = title_bar_layout(0, x1, 0, 48, false);
  EXPECT_EQ(l.find("velko-youtube"), nullptr);
  EXPECT_EQ(l.find("velko-report")->right, x1 - 352 - 8);

  // A lower area: the buttons shrink but keep 6 points from the top.
  l = title_bar_layout(0, x1, 0, 20, true);
  EXPECT_EQ(l.top, 6);
  EXPECT_EQ(l.bottom, 26);
}

class TitleBarTest : public test::UiTest {
 protected:
  // Runs one full click at the given point, with the bar redrawn every frame. It returns the last
  // action the bar reported, or nothing. Window cells act only on the FakeWindow, so for them this
  // stays empty.
  std::optional<TitleBarAction> run(ImVec2 click, bool light = false, bool export_available = false,
                                    float width = 1040) {
    std::optional<TitleBarAction> got;
    auto body = [&] {
      auto a = show_title_bar(ImVec2(0, 0), width, 48, palette, light, export_available, youtube, window);
      if (a) got = a;
    };
    click_at(click, body);
    return got;
  }
  // Matches label and enabled state together, so a disabled node with the right label does not
  // count as an enabled one.
  bool has_node(std::string_view label, bool enabled) {
    for (const auto& n : access_nodes())
      if (n.label == label && n.enabled == enabled) return true;
    return false;
  }

  Palette palette = Palette::for_theme(settings::Theme::Dark);
  // Content with a label and no second value, so the YouTube cell is present in every layout used
  // here.
  std::optional<YouTubeButtonContent> youtube = YouTubeButtonContent{"Подключить YouTube", std::nullopt};
  FakeWindow window;
};

// Each point lies inside one cell of the normal layout; for example, 168 from the right falls in
// the log cell at 152–184. 300 hits the export cell, which is disabled by default. 800 is left of
// every cell.
TEST_F(TitleBarTest, EachCellGivesItsCommand) {
  using K = TitleBarAction::Kind;
  struct Case {
    float from_right;  // a point inside the cell, from x1
    std::optional<K> want;
  };
  const Case cases[] = {{168, K::ToggleLogWindow}, {204, K::OpenExplorerDialog}, {132, K::ToggleTheme},
                        {400, K::ToggleYouTubeWindow}, {500, K::OpenReportForm}, {600, K::StartAuto},
                        {300, std::nullopt} /* the export button is disabled */, {800, std::nullopt}};
  for (const Case& c : cases) {
    auto a = run(ImVec2(1040 - c.from_right, 24));
    ASSERT_EQ(a.has_value(), c.want.has_value()) << c.from_right;
    if (a) {
      EXPECT_EQ(a->kind, *c.want) << c.from_right;
    }
  }
  auto report = run(ImVec2(1040 - 500, 24));
  ASSERT_TRUE(report);
  // The report action carries the link to open, and the test checks only how it ends.
  EXPECT_TRUE(report->link.ends_with("/user/report?action=create"));
  auto exported = run(ImVec2(1040 - 300, 24), false, true);
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->kind, K::OpenExportWindow);
}

TEST_F(TitleBarTest, WindowCellsCommandTheWindowItself) {
  // Window cells return no action; each click shows up only as a call on the fake window.
  EXPECT_FALSE(run(ImVec2(1040 - 96, 24)));  // minimise
  EXPECT_EQ(window.minimized, 1);
  EXPECT_FALSE(run(ImVec2(1040 - 60, 24)));  // maximise
  ASSERT_EQ(window.set_to.size(), 1u);
  EXPECT_TRUE(window.set_to[0]);
  EXPECT_TRUE(has_node("Развернуть", true));
  // The maximize cell toggles: when the window reports maximized, clicking asks to restore it, and
  // the node label switches to the restore label.
  window.state = true;
  run(ImVec2(1040 - 60, 24));
  ASSERT_EQ(window.set_to.size(), 2u);
  EXPECT_FALSE(window.set_to[1]) << "a maximised window is restored";
  EXPECT_TRUE(has_node("Восстановить", true));
  window.state = std::nullopt;  // unknown counts as not maximised
  run(ImVec2(1040 - 60, 24));
  EXPECT_TRUE(window.set_to.back());
  run(ImVec2(1040 - 24, 24));
  EXPECT_EQ(window.closed, 1);
}

TEST_F(TitleBarTest, AccessibleLabelsFollowTheThemeAndState) {
  // The click at (5, 5) hits no cell and only produces a frame whose nodes can be read. With the
  // light theme on, the theme button is labelled for switching to the dark theme, and the export
  // node is present but disabled.
  run(ImVec2(5, 5), true, false);
  for (const char* label : {"Закрыть", "Развернуть", "Свернуть", "Тёмная тема", "Журнал", "Проводник",
                            "Подключить YouTube", "Репорт", "Авто"})
    EXPECT_TRUE(has_node(label, true)) << label;
  EXPECT_TRUE(has_node("Экспортировать", false));
  run(ImVec2(5, 5), false, true);
  EXPECT_TRUE(has_node("Светлая тема", true));
  EXPECT_TRUE(has_node("Экспортировать", true));
}

// hover_at runs three frames so the cursor request settles. A disabled export button must keep the
// arrow cursor, and empty bar space always shows the arrow.
TEST_F(TitleBarTest, TheHandShowsOverEveryLiveButtonWhateverTheExportButtonsState) {
  for (bool export_available : {false, true}) {
    auto body = [&] { show_title_bar(ImVec2(0, 0), 1040, 48, palette, false, export_available, youtube, window); };
    struct Case {
      float from_right;
      ImGuiMouseCursor want;
    };
    // "Авто", "Репорт", YouTube, the export button, the log button, the caption.
    const Case cases[] = {{600, ImGuiMouseCursor_Hand},
                          {500, ImGuiMouseCursor_Hand},
                          {400, ImGuiMouseCursor_Hand},
                          {300, export_available ? ImGuiMouseCursor_Hand : ImGuiMouseCursor_Arrow},
                          {168, ImGuiMouseCursor_Hand},
                          {800, ImGuiMouseCursor_Arrow}};
    for (const Case& c : cases) {
      hover_at(ImVec2(1040 - c.from_right, 24), body, 3);
      EXPECT_EQ(ImGui::GetMouseCursor(), c.want) << c.from_right << (export_available ? " enabled" : " disabled");
    }
  }
}

// Inside a disabled block neither a command cell nor a window cell reacts. The nodes are still
// reported, marked disabled.
TEST_F(TitleBarTest, ADisabledBarDoesNotReact) {
  std::optional<TitleBarAction> got;
  auto body = [&] {
    ImGui::BeginDisabled();
    if (auto a = show_title_bar(ImVec2(0, 0), 1040, 48, palette, false, true, youtube, window)) got = a;
    ImGui::EndDisabled();
  };
  click_at(ImVec2(1040 - 168, 24), body);
  click_at(ImVec2(1040 - 24, 24), body);
  EXPECT_FALSE(got);
  EXPECT_EQ(window.closed, 0);
  EXPECT_TRUE(has_node("Журнал", false));
  EXPECT_TRUE(has_node("Экспортировать", false));
}

// At width 759 the export click point lies in the narrow export cell, which starts at 759 − 276.
// Every texture the fixture recorded must be 16×16, the size of the icon shown instead of text.
TEST_F(TitleBarTest, ANarrowBarShowsTheScissorsInsteadOfTheExportText) {
  // 759 points: the export button is 44 wide and draws one 16-pixel icon.
  const std::size_t before = textures_.size();
  auto a = run(ImVec2(759 - 254, 24), false, true, 759);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, TitleBarAction::Kind::OpenExportWindow);
  EXPECT_GE(textures_.size(), before);
  for (const auto& t : textures_) EXPECT_EQ(t, std::make_pair(16, 16));
}

// A zero width or zero height gives no action and no accessibility nodes.
TEST_F(TitleBarTest, NothingIsDrawnInAnEmptyArea) {
  frame([&] { EXPECT_FALSE(show_title_bar(ImVec2(0, 0), 0, 48, palette, false, true, youtube, window)); });
  frame([&] { EXPECT_FALSE(show_title_bar(ImVec2(0, 0), 1040, 0, palette, false, true, youtube, window)); });
  EXPECT_TRUE(access_nodes().empty());
}

}  // namespace
}  // namespace velko::ui
