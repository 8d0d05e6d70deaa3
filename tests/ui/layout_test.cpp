/*
 * Tests the layout helpers: cutting text to a width with a supplied measure, alignment and run
 * widths, segmented button widths, FramedBlock margins, Row placement, and clicks and access nodes
 * for a segmented row with a disabled choice. The pure functions are called directly, while the
 * widgets run inside the fixture's frames.
 */
#include "ui/layout.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ui_fixture.hpp"

namespace velko::ui {
namespace {

using settings::Theme;

TEST(CutToWidth, KeepsWholeCharactersAndEndsWithAnEllipsis) {
  // One unit per character; the ellipsis counts as one.
  auto measure = [](std::string_view s) {
    float n = 0;
    for (unsigned char c : s)
      if ((c & 0xC0) != 0x80) ++n;
    return n;
  };
  EXPECT_EQ(cut_to_width("видео.mp4", 9, measure), "видео.mp4");
  // A width of 8 keeps 7 characters plus the ellipsis; a width too small even for one character
  // still gives the ellipsis alone, and an empty input stays empty.
  EXPECT_EQ(cut_to_width("видео.mp4", 8, measure), "видео.m…");
  EXPECT_EQ(cut_to_width("видео.mp4", 4, measure), "вид…");
  EXPECT_EQ(cut_to_width("ab cd", 4, measure), "ab…");  // no space before the ellipsis
  EXPECT_EQ(cut_to_width("видео", 1, measure), "…");
  EXPECT_EQ(cut_to_width("видео", 0, measure), "…");
  EXPECT_EQ(cut_to_width("", 0, measure), "");
}

TEST(Rows, AlignmentAndRunWidth) {
  // The arguments are the left edge, right edge, item width and alignment. The space is 100 wide,
  // so centring 40 gives 10 + 30 = 40 and right alignment gives 110 - 40 = 70.
  EXPECT_EQ(aligned_left(10, 110, 40, Align::Left), 10);
  EXPECT_EQ(aligned_left(10, 110, 40, Align::Centre), 40);
  EXPECT_EQ(aligned_left(10, 110, 40, Align::Right), 70);
  EXPECT_EQ(aligned_left(10, 110, 140, Align::Right), 10);  // too wide: starts at the left
  const float widths[] = {32, 32, 80};
  // 32 + 32 + 80 plus two gaps of 4 makes 152; gaps come only between items.
  EXPECT_EQ(run_width(widths, 4), 152);
  EXPECT_EQ(run_width(std::span<const float>{}, 4), 0);
}

TEST(SegmentedRow, ButtonWidthSharesTheRowAndKeepsAMinimum) {
  set_pixels_per_point(1.0f);
  // Two 8-pixel gaps come off 424 before dividing. At 100 the share would be (100 - 16) / 3 = 28,
  // so the minimum of 48 applies instead.
  EXPECT_EQ(segmented_button_width(424, 3), (424.0f - 16) / 3);
  EXPECT_EQ(segmented_button_width(100, 3), 48);
  EXPECT_EQ(segmented_button_width(300, 1), 300);
}

using LayoutTest = test::UiTest;

TEST_F(LayoutTest, FramedBlockNarrowsItsContentsByTheMargins) {
  const Palette p = Palette::for_theme(Theme::Dark);
  float inner_avail = 0, outer_avail = 0;
  ImVec2 inner_start;
  frame([&] {
    outer_avail = ImGui::GetContentRegionAvail().x;
    {
      // The block's destructor at the end of the scope gives back the full width and records the
      // rectangle that last_rect returns.
      FramedBlock block(block_frame(p, p[1]));
      inner_start = ImGui::GetCursorScreenPos();
      inner_avail = ImGui::GetContentRegionAvail().x;
      ImGui::Dummy(ImVec2(10, 40));
    }
    // Outside the block the full width is back.
    EXPECT_EQ(ImGui::GetContentRegionAvail().x, outer_avail);
  });
  const auto r = FramedBlock::last_rect();
  EXPECT_EQ(inner_avail, outer_avail - 24);
  // The asserts fix the margins at 12 on each side horizontally and 8 at the top and bottom.
  EXPECT_EQ(inner_start.x - r.min.x, 12);
  EXPECT_EQ(inner_start.y - r.min.y, 8);
  EXPECT_EQ(r.max.x - r.min.x, outer_avail);
  EXPECT_EQ(r.max.y - r.min.y, 8 + 40 + 8);
}

TEST_F(LayoutTest, RowPlacesItemsRightAlignedAndCentredVertically) {
  ImVec2 first, second, after;
  float avail = 0, left = 0;
  frame([&] {
    left = ImGui::GetCursorScreenPos().x;
    avail = ImGui::GetContentRegionAvail().x;
    {
      // The arguments are a total width of 56, a row height of 32, right alignment and a 4-pixel
      // gap.
      Row row(32 + 4 + 20, 32, Align::Right, 4);
      first = row.next(ImVec2(32, 32));
      ImGui::Dummy(ImVec2(32, 32));
      second = row.next(ImVec2(20, 10));
      ImGui::Dummy(ImVec2(20, 10));
    }
    after = ImGui::GetCursorScreenPos();
  });
  EXPECT_EQ(second.x + 20, left + avail);
  EXPECT_EQ(first.x, left + avail - 56);
  // The 10-high item is centred in the 32-high row: (32 - 10) / 2 = 11.
  EXPECT_EQ(second.y - first.y, 11);
  EXPECT_EQ(after.y, first.y + 32 + ImGui::GetStyle().ItemSpacing.y);
}

TEST_F(LayoutTest, SegmentedRowClicksEnabledChoicesOnly) {
  const Palette p = Palette::for_theme(Theme::Light);
  const SegmentedChoice choices[] = {{"Копировать", "копия", true}, {"H.264", "h264", true},
                                     {"AV1", "AV1 недоступен: нет подходящего кодировщика.", false}};
  std::optional<std::size_t> got;
  std::vector<AccessNode> nodes;
  ImVec2 origin;
  auto body = [&] {
    origin = ImGui::GetCursorScreenPos();
    if (auto c = segmented_row(p, "velko-codec", choices, 1)) got = c;
    nodes = access_nodes();
  };
  // Works out the button width the row will use: the display width minus the window padding on
  // both sides.
  const float w = segmented_button_width(ImGui::GetIO().DisplaySize.x - 2 * ImGui::GetStyle().WindowPadding.x, 3);
  frame(body);
  click_at(ImVec2(origin.x + 5, origin.y + 5), body);
  EXPECT_EQ(got, 0u);
  got.reset();
  // The x position lands 5 pixels into the third button, which is disabled, so the row reports no
  // choice.
  click_at(ImVec2(origin.x + 2 * (w + 8) + 5, origin.y + 5), body);
  EXPECT_EQ(got, std::nullopt);
  // The nodes come from the last frame drawn: the choice at index 1 is marked as selected and the
  // AV1 choice is marked as disabled.
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[1].label, "H.264");
  EXPECT_EQ(nodes[1].selected, true);
  EXPECT_FALSE(nodes[2].enabled);
}

TEST_F(LayoutTest, OneLineLabelIsCutToTheWidthGiven) {
  float w = 0;
  frame([&] { w = one_line_label("velko-name", std::string(200, 'x'), 12, Rgba{}, {}, 100); });
  // The bounds on the width show that the 200-character label was cut to fit within 100, not
  // dropped.
  EXPECT_LE(w, 100);
  EXPECT_GT(w, 80);
}

}  // namespace
}  // namespace velko::ui
