// The library's rules and texts, without a window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os.hpp"
#include "ui/library.hpp"

namespace velko::ui {
namespace {

using Kind = LibraryAction::Kind;
using Load = LibraryStep::Load;
constexpr auto none = std::nullopt;

struct StepCase {
  const char* what;
  LibraryAction action;
  std::size_t size;
  std::optional<std::size_t> selected;
  // expected
  std::optional<std::size_t> remove;
  bool drop_preview;
  std::optional<std::size_t> after;
  Load load;
};

TEST(LibraryRules, WhatEachRequestDoes) {
  const StepCase cases[] = {
      {"remove the selected last item: the new last one", {Kind::Remove, 2}, 3, 2, 2, true, 1, Load::Item},
      {"remove the selected middle item: the next one moves in", {Kind::Remove, 1}, 3, 1, 1, true, 1, Load::Item},
      {"remove the only item: no selection, empty player", {Kind::Remove, 0}, 1, 0, 0, true, none, Load::Empty},
      {"remove one before the selection: same video, index − 1", {Kind::Remove, 0}, 3, 2, 0, false, 1, Load::Nothing},
      {"remove one after the selection", {Kind::Remove, 2}, 3, 0, 2, false, 0, Load::Nothing},
      {"remove without a selection", {Kind::Remove, 1}, 3, none, 1, false, none, Load::Nothing},
      {"remove past the end does nothing", {Kind::Remove, 3}, 3, 1, none, false, 1, Load::Nothing},
      {"select another item loads it", {Kind::Select, 2}, 3, 0, none, false, 2, Load::Item},
      {"select with nothing selected", {Kind::Select, 0}, 3, none, none, false, 0, Load::Item},
      {"select the selected item: no restart", {Kind::Select, 1}, 3, 1, none, false, 1, Load::Nothing},
      {"select past the end does nothing", {Kind::Select, 5}, 3, 1, none, false, 1, Load::Nothing},
      {"add opens the dialog only", {Kind::AddVideo, 0}, 3, 1, none, false, 1, Load::Nothing},
  };
  for (const StepCase& c : cases) {
    const LibraryStep s = plan_library_action(c.action, c.size, c.selected);
    EXPECT_EQ(s.remove, c.remove) << c.what;
    EXPECT_EQ(s.drop_preview, c.drop_preview) << c.what;
    EXPECT_EQ(s.selected, c.after) << c.what;
    EXPECT_EQ(s.load, c.load) << c.what;
    EXPECT_EQ(s.open_add_dialog, c.action.kind == Kind::AddVideo) << c.what;
  }
}

TEST(LibraryRules, OnlyASelectionWithinTheLibraryIsShown) {
  EXPECT_EQ(visible_selection(2, 3), 2u);
  EXPECT_EQ(visible_selection(3, 3), none);
  EXPECT_EQ(visible_selection(none, 3), none);
  EXPECT_EQ(visible_selection(0, 0), none);
}

media::MediaInfo video(std::string name, std::string container, std::optional<std::uint64_t> ms) {
  media::MediaInfo m;
  m.file_name = name;
  m.path = platform::path_from_utf8("/videos/" + name);
  m.container = std::move(container);
  m.duration_ms = ms;
  m.width = m.height = 64;
  return m;
}

TEST(LibraryRules, DetailsLine) {
  struct Case {
    std::string container;
    std::optional<std::uint64_t> ms;
    const char* want;
  } cases[] = {
      {"MP4", 83'456, "MP4 · 00:01:23.456"},
      {"MKV", 1, "MKV · 00:00:00.001"},
      {"WebM", 3'600'000ull * 125 + 61'007, "WebM · 125:01:01.007"},  // hours are not wrapped
      {"MOV", none, "MOV · —"},
      {"", 1000, "— · 00:00:01.000"},
      {"", none, "— · —"},
  };
  for (const Case& c : cases) EXPECT_EQ(library_details_line(video("a.mp4", c.container, c.ms)), c.want) << c.want;
}

TEST(LibraryRules, RowGeometry) {
  const LibraryRowLayout l = library_row_layout(10, 100, 168);
  EXPECT_EQ(l.row, (Rect{10, 100, 178, 144}));
  // 30 × 30, centred 19 left of the right edge: its right edge 4 inside the row.
  EXPECT_EQ(l.remove, (Rect{144, 107, 174, 137}));
  EXPECT_EQ(l.interact, (Rect{10, 100, 142, 144}));
  EXPECT_EQ(l.caption, (Rect{22, 104, 138, 140}));
  EXPECT_TRUE(l.caption_shown);
  EXPECT_EQ(l.accent, (Rect{14, 108, 16, 136}));

  // Too narrow for a caption: the areas never run left of their starts.
  const LibraryRowLayout n = library_row_layout(0, 0, 30);
  EXPECT_EQ(n.interact.x1, 0);
  EXPECT_EQ(n.caption.x0, n.caption.x1);
  EXPECT_FALSE(n.caption_shown);
  // 12 wide exactly is not enough; a little more is.
  EXPECT_FALSE(library_row_layout(0, 0, 52 + 12).caption_shown);
  EXPECT_TRUE(library_row_layout(0, 0, 52 + 12.5f).caption_shown);

  EXPECT_EQ(library_panel_width(100), 160);
  EXPECT_EQ(library_panel_width(192), 192);
  EXPECT_EQ(library_panel_width(400), 224);
}

}  // namespace
}  // namespace velko::ui
