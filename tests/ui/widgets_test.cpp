/*
 * Checks the icon buttons and close buttons of the widget layer in two ways. `icon_button_colors`
 * is a pure function, tested against a table of looks and pointer states. The other tests run real
 * frames in the headless `UiTest` context and read back item rectangles, `Response` values, the
 * accessibility nodes and the tooltip window. The close tests nest `ClosableScope` objects around
 * `close_window_button` to show which `bool` a click clears, and read `unhandled_close_requests`
 * when no scope is open.
 */
#include "ui/widgets.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ui_fixture.hpp"

namespace velko::ui {
namespace {

using settings::Theme;

TEST(IconButtonColors, FollowTheTableOfLooksAndStates) {
  const Palette p = Palette::for_theme(Theme::Dark);
  // The expected icon colour for every row whose button is not live, whatever its look: an even
  // mix of two palette entries.
  const Rgba disabled = mix(p[8], p[1], 0.5f);
  struct Case {
    Look look;
    bool live, hovered, pressed;
    std::optional<Rgba> fill, border;
    Rgba icon;
  };
  // Each row gives look, live, hovered and pressed, then the expected fill, border and icon;
  // `std::nullopt` means the result must carry no fill or no border.
  const Case cases[] = {
      {Look::Plain, true, true, true, p[4], std::nullopt, p[6]},
      {Look::Plain, true, true, false, p[3], std::nullopt, p[6]},
      {Look::Plain, true, false, false, std::nullopt, std::nullopt, p[7]},
      {Look::Selected, true, true, true, p[4], p[5], p[6]},
      {Look::Selected, true, true, false, p[3], p[5], p[6]},
      {Look::Selected, true, false, false, p[2], p[5], p[6]},
      {Look::Danger, true, true, true, mix(p[4], p[12], 0.32f), mix(p[5], p[12], 0.55f), p[12]},
      {Look::Danger, true, true, false, mix(p[3], p[12], 0.2f), mix(p[5], p[12], 0.55f), p[12]},
      {Look::Danger, true, false, false, std::nullopt, std::nullopt, p[7]},
      // Pressed wins over hovered; a button that is not live is idle whatever the pointer does.
      {Look::Plain, true, false, true, p[4], std::nullopt, p[6]},
      {Look::Plain, false, true, true, std::nullopt, std::nullopt, disabled},
      {Look::Selected, false, true, true, p[2], p[5], disabled},
      {Look::Danger, false, true, true, std::nullopt, std::nullopt, disabled},
  };
  for (const Case& c : cases) {
    // `look` is printed as its integer value, so a failing row can be told apart in the output.
    SCOPED_TRACE(::testing::Message() << int(c.look) << " live " << c.live << " hovered " << c.hovered
                                      << " pressed " << c.pressed);
    const ButtonColors got = icon_button_colors(p, c.look, c.live, c.hovered, c.pressed);
    EXPECT_EQ(got.fill, c.fill);
    EXPECT_EQ(got.border, c.border);
    EXPECT_EQ(got.icon, c.icon);
  }
}

using WidgetTest = test::UiTest;

TEST_F(WidgetTest, ALiveButtonClicksAndDescribesItself) {
  const Palette p = Palette::for_theme(Theme::Light);
  int clicks = 0;
  ImVec2 min, max;
  auto body = [&] {
    if (icon_button(p, icon("plus"), "Добавить видео", true, Look::Plain).clicked) ++clicks;
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  };
  frame(body);
  // With one pixel per point, as the fixture sets it, the button is 32 by 32.
  EXPECT_FLOAT_EQ(max.x - min.x, 32.0f);
  EXPECT_FLOAT_EQ(max.y - min.y, 32.0f);
  // `click_at` runs five more frames (move, press, release and one after), yet the press must
  // count as exactly one click.
  click_at(ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), body);
  EXPECT_EQ(clicks, 1);
  // Six frames have run, yet exactly one node is expected, because each fixture frame calls
  // `access_begin_frame` before the body.
  ASSERT_EQ(access_nodes().size(), 1u);
  EXPECT_EQ(access_nodes()[0].label, "Добавить видео");
  EXPECT_TRUE(access_nodes()[0].enabled);
  EXPECT_EQ(access_nodes()[0].role, AccessRole::Button);
}

TEST_F(WidgetTest, ADisabledButtonNeitherReactsNorTakesFocusButExplainsItself) {
  const Palette p = Palette::for_theme(Theme::Dark);
  Response last;
  ImVec2 min, max;
  int clicks = 0;
  auto body = [&] {
    last = icon_button(p, icon("x"), "Удалить", false, Look::Danger);
    // `clicked` is a `bool` and adds 0 or 1.
    clicks += last.clicked;
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  };
  frame(body);
  const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
  click_at(c, body);
  EXPECT_EQ(clicks, 0);
  // `last` holds the response from the final frame of the click, after the release.
  EXPECT_FALSE(last.hovered);
  ASSERT_EQ(access_nodes().size(), 1u);
  EXPECT_FALSE(access_nodes()[0].enabled);
  EXPECT_EQ(access_nodes()[0].label, "Удалить");
  // Resting on it shows the hint.
  hover_at(ImVec2(c.x + 1, c.y), body);
  // `##Tooltip_00` is the toolkit's name for the first tooltip window. `Active` is checked as well
  // because that window object can outlive its showing.
  EXPECT_NE(ImGui::FindWindowByName("##Tooltip_00"), nullptr);
  EXPECT_TRUE(ImGui::FindWindowByName("##Tooltip_00")->Active);
}

TEST_F(WidgetTest, AnEmptyHintShowsNoTooltipButStillReportsAButton) {
  const Palette p = Palette::for_theme(Theme::Dark);
  ImVec2 min, max;
  auto body = [&] {
    icon_button(p, icon("minus"), "", true, Look::Selected);
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  };
  frame(body);
  hover_at(ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), body);
  ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  // Passes whether no tooltip window was ever made or one exists but was not shown this frame.
  EXPECT_TRUE(tip == nullptr || !tip->Active);
  ASSERT_EQ(access_nodes().size(), 1u);
  EXPECT_EQ(access_nodes()[0].label, "");
  EXPECT_TRUE(access_nodes()[0].enabled);
}

TEST_F(WidgetTest, ButtonsInADisabledAreaAreNotLive) {
  const Palette p = Palette::for_theme(Theme::Dark);
  frame([&] {
    // The call passes `live = true`, so only the surrounding disabled block can make the node
    // report not enabled.
    ImGui::BeginDisabled();
    icon_button(p, icon("plus"), "Добавить", true, Look::Plain);
    ImGui::EndDisabled();
  });
  ASSERT_EQ(access_nodes().size(), 1u);
  EXPECT_FALSE(access_nodes()[0].enabled);
}

TEST_F(WidgetTest, CloseButtonClosesOnlyTheNearestContainer) {
  const Palette p = Palette::for_theme(Theme::Dark);
  bool outer = true, inner = true;
  ImVec2 min, max;
  auto body = [&] {
    // Two nested scopes, so the test can show that the button clears only the innermost flag.
    ClosableScope o(&outer);
    ImGui::TextUnformatted("outer");
    {
      ClosableScope i(&inner);
      close_window_button(p, true);
      min = ImGui::GetItemRectMin();
      max = ImGui::GetItemRectMax();
    }
  };
  frame(body);
  click_at(ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), body);
  EXPECT_FALSE(inner);
  EXPECT_TRUE(outer);
  bool labelled = false;
  for (const auto& n : access_nodes()) labelled |= n.label == "Закрыть окно";
  EXPECT_TRUE(labelled);
}

TEST_F(WidgetTest, CloseButtonOutsideAnyContainerClosesNothing) {
  const Palette p = Palette::for_theme(Theme::Dark);
  // Read first, so the check holds whatever count earlier tests left behind.
  const int before = unhandled_close_requests();
  ImVec2 min, max;
  auto body = [&] {
    close_window_button(p, true);
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  };
  frame(body);
  click_at(ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), body);
  EXPECT_EQ(unhandled_close_requests(), before + 1);
}

TEST_F(WidgetTest, ASideSectionWithCloseDisabledShowsAGreyedButton) {
  const Palette p = Palette::for_theme(Theme::Dark);
  bool open = true;
  ImVec2 min, max;
  auto body = [&] {
    ClosableScope s(&open);
    show_side_section_header("Склейка", p, false);
    min = ImGui::GetItemRectMin();
  };
  frame(body);
  // The close button sits at the right end of the row.
  const auto& nodes = access_nodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].label, "Закрыть окно");
  EXPECT_FALSE(nodes[0].enabled);
  // The window padding is 8, so the row ends 8 points before the display's right edge. `right -
  // 16` is then the centre of a 32-point button flush with that end.
  const float right = ImGui::GetIO().DisplaySize.x - 8;  // the test window's padding
  // The click lands on the greyed button, and `open` must stay set.
  click_at(ImVec2(right - 16, min.y + 16), body);
  EXPECT_TRUE(open);

  bool open2 = true;
  ImVec2 cmin, cmax;
  auto live = [&] {
    ClosableScope s(&open2);
    show_side_section_header("Склейка", p, true);
    cmin = ImGui::GetItemRectMin();
    cmax = ImGui::GetItemRectMax();
  };
  frame(live);
  // Same spot as before, but centred on the header's own item rectangle; with the button enabled
  // the scope's flag must be cleared.
  click_at(ImVec2(right - 16, cmin.y + (cmax.y - cmin.y) / 2), live);
  EXPECT_FALSE(open2);
}

}  // namespace
}  // namespace velko::ui
