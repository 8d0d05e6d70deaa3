// The editing dock, the player controls and the timeline in the real main
// window: every control clicked, typed or keyed with synthetic input, and its
// effect on the App asserted.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <set>

#include "dock_window_support.hpp"
#include "support/status_fit.hpp"
#include "ui/workspace/segments.hpp"
#include "ui/workspace/timeline.hpp"
#include "ui/widgets.hpp"

namespace velko::test {
namespace {

using ui::AccessRole;

constexpr const char* kEnd = "Конец";
constexpr const char* kStart = "Начало";

// The window without a video.
using WholeWindowEmpty = DockWindow;

class WholeWindowDock : public DockWindow {
 protected:
  void SetUp() override {
    DockWindow::SetUp();
    if (IsSkipped()) return;
    clip_ = make_sound_clip(media_.path(), "a.mp4");
    import({clip_});
    ASSERT_EQ(app().selected, std::optional<std::size_t>(0));
    ASSERT_EQ(app().library[0].duration_ms, std::optional<std::uint64_t>(2000));
  }
  std::uint64_t position() { return app().player.position_ms; }
  // Types into a time field: a click gives it the focus and selects its text.
  void type_into(const char* field, std::string_view text) {
    ui().click_at(centre(node(field)));
    ui().type_text(text);
  }
  std::filesystem::path clip_;
};

TEST_F(WholeWindowDock, EveryTransportButtonActsOnThePlayer) {
  ASSERT_TRUE(ui().click("К концу видео"));
  EXPECT_EQ(position(), 2000u);
  ASSERT_TRUE(ui().click("На кадр назад (приблизительно)"));
  EXPECT_EQ(position(), 1800u) << "10 frames a second: the end shows the last frame (1.9 s), a step back the one before";
  ASSERT_TRUE(ui().click("К началу видео"));
  EXPECT_EQ(position(), 0u);
  ASSERT_TRUE(ui().click("На кадр вперёд (приблизительно)"));
  EXPECT_EQ(position(), 100u);

  ASSERT_TRUE(ui().click("Воспроизвести"));
  EXPECT_TRUE(app().player.is_playing());
  ASSERT_TRUE(ui().click("Пауза")) << ui().describe();
  EXPECT_FALSE(app().player.is_playing());
  EXPECT_EQ(position(), 100u);

  ASSERT_TRUE(ui().click("Выключить звук"));
  EXPECT_TRUE(app().player.muted);
  ASSERT_TRUE(ui().click("Включить звук")) << ui().describe();
  EXPECT_FALSE(app().player.muted);
}

TEST_F(WholeWindowDock, TheSameToggleTwiceFromTheKeyboardUndoesItself) {
  // A click puts the focus in the row of controls; Tab walks it on.
  ASSERT_TRUE(ui().click("К началу видео"));
  ASSERT_TRUE(tab_to("Воспроизвести")) << ui().describe();
  ui().key(SDLK_SPACE);
  EXPECT_TRUE(app().player.is_playing());
  EXPECT_EQ(focused(), "Пауза") << "the button keeps the focus when its icon and text change";
  ui().key(SDLK_SPACE);
  EXPECT_FALSE(app().player.is_playing()) << "a second Space pauses";
  EXPECT_EQ(focused(), "Воспроизвести");

  ASSERT_TRUE(tab_to("Выключить звук")) << ui().describe();
  ui().key(SDLK_RETURN);
  EXPECT_TRUE(app().player.muted);
  EXPECT_EQ(focused(), "Включить звук");
  ui().key(SDLK_RETURN);
  EXPECT_FALSE(app().player.muted);
  EXPECT_EQ(focused(), "Выключить звук");
}

TEST_F(WholeWindowDock, TheTimelineSeeksByThePrimaryButtonAndTheArrowsOnly) {
  const ui::AccessNode bar = node(ui::kTimelineAccessName);
  const ui::TimelineTrack track = ui::timeline_track(bar.min, bar.max, 1.0f);
  const ImVec2 quarter(static_cast<float>(static_cast<int>(track.left + track.width * 0.25f)), bar.max.y - 4);
  ui().click_at(quarter);
  const std::uint64_t clicked = ui::pointer_seek(track, quarter.x, 2000);
  EXPECT_NEAR(static_cast<double>(clicked), 500.0, 5.0);
  EXPECT_EQ(position(), clicked);
  EXPECT_TRUE(node(ui::kTimelineAccessName).focused) << "the bar that takes the arrows shows its outline";

  ui().key(SDLK_RIGHT);
  EXPECT_EQ(position(), clicked + 1000);
  ui().key(SDLK_LEFT);
  ui().key(SDLK_LEFT);
  EXPECT_EQ(position(), 0u);

  // The pointer rests elsewhere over the bar; Space and Enter do not seek there.
  ui().key(SDLK_RIGHT);
  ui().move_to(ImVec2(track.left + track.width * 0.9f, quarter.y));
  ui().key(SDLK_SPACE);
  ui().key(SDLK_RETURN);
  EXPECT_EQ(position(), 1000u);

  // The secondary button does not seek either.
  ui().click_at(ImVec2(track.left + track.width * 0.1f, quarter.y), SDL_BUTTON_RIGHT);
  EXPECT_EQ(position(), 1000u);
}

TEST_F(WholeWindowDock, TimeFieldsCommitOnEnterAndDropOnEscape) {
  type_into(kEnd, "00:00:01.000");
  ui().key(SDLK_RETURN);
  EXPECT_EQ(segment().end_ms, std::optional<std::uint64_t>(1000));
  EXPECT_EQ(segment().end_text, std::nullopt);
  EXPECT_EQ(node(kEnd).text, "00:00:01.000");

  type_into(kStart, "00:00:01.500");
  ui().key(SDLK_TAB);
  EXPECT_EQ(segment().start_ms, 0u);
  EXPECT_TRUE(ui().has("Начало: должно быть раньше конца.")) << ui().describe();

  type_into(kStart, "12:3");
  ui().key(SDLK_ESCAPE);
  EXPECT_EQ(segment().start_text, std::nullopt);
  EXPECT_EQ(segment().start_error, std::nullopt);
  EXPECT_EQ(node(kStart).text, "00:00:00.000");

  type_into(kEnd, "12:3");
  ui().click_at(centre(node("К началу видео")));
  EXPECT_TRUE(ui().has("Конец: введите время в формате HH:MM:SS.mmm.")) << ui().describe();
  EXPECT_EQ(segment().end_text, std::optional<std::string>("12:3"));
}

TEST_F(WholeWindowDock, ThePositionButtonsTakeThePlayersPosition) {
  ASSERT_TRUE(ui().click("К концу видео"));
  ASSERT_TRUE(ui().click("Поставить конец по текущей позиции"));
  EXPECT_EQ(segment().end_ms, std::nullopt) << "an end at the duration runs to the end of the video";
  ASSERT_TRUE(ui().click("На кадр назад (приблизительно)"));
  ASSERT_TRUE(ui().click("Поставить конец по текущей позиции"));
  // The end shows the last frame (1.9 s); a step back shows the one before
  // (1.8 s), which the end keeps: it lies in that frame's middle.
  EXPECT_EQ(segment().end_ms, std::optional<std::uint64_t>(1850));
  ASSERT_TRUE(ui().click("На кадр назад (приблизительно)"));
  ASSERT_TRUE(ui().click("Поставить начало по текущей позиции"));
  EXPECT_EQ(segment().start_ms, 1700u);
  // Start and end on one frame: that frame alone.
  ASSERT_TRUE(ui().click("Поставить конец по текущей позиции"));
  EXPECT_EQ(segment().end_ms, std::optional<std::uint64_t>(1750));
  EXPECT_EQ(node(kEnd).text, "00:00:01.750");
  ASSERT_TRUE(ui().click("К началу видео"));
  ASSERT_TRUE(ui().click("Поставить конец по текущей позиции"));
  EXPECT_EQ(segment().end_ms, std::optional<std::uint64_t>(1750));
  EXPECT_TRUE(ui().has("Конец: должен быть позже начала.")) << ui().describe();
  // A click on the timeline stops between frames: the start takes the frame on screen.
  const ui::AccessNode bar = node(ui::kTimelineAccessName);
  const ui::TimelineTrack track = ui::timeline_track(bar.min, bar.max, 1.0f);
  ui().click_at(ImVec2(track.left + track.width * 0.33f, bar.max.y - 4));
  ASSERT_NE(position() % 100, 0u) << position();
  ASSERT_TRUE(ui().click("Поставить начало по текущей позиции"));
  EXPECT_EQ(segment().start_ms, position() / 100 * 100);
}

// "Добавить отрезок" takes the playhead as the position button does: a new
// segment begins on the frame on screen, also after a click between frames.
TEST_F(WholeWindowDock, ANewSegmentStartsOnTheFrameOnScreenAsThePositionButtonsMarkIt) {
  const ui::AccessNode bar = node(ui::kTimelineAccessName);
  const ui::TimelineTrack track = ui::timeline_track(bar.min, bar.max, 1.0f);
  for (const float at : {0.33f, 0.46f, 0.87f}) {
    ui().click_at(ImVec2(track.left + track.width * at, bar.max.y - 4));
    const std::uint64_t pos = position();
    SCOPED_TRACE(pos);
    ASSERT_NE(pos % 100, 0u) << "the click should stop between frames";
    ASSERT_TRUE(ui().click("Добавить отрезок"));
    ASSERT_GE(list().segments.size(), 2u);
    EXPECT_EQ(segment().start_ms, pos / 100 * 100) << "the new segment starts off the frame on screen";
    ASSERT_TRUE(ui().click("Поставить начало по текущей позиции"));
    EXPECT_EQ(segment().start_ms, pos / 100 * 100);
  }
  // At the end of the video a new segment starts at the beginning.
  ASSERT_TRUE(ui().click("К концу видео"));
  ASSERT_TRUE(ui().click("Добавить отрезок"));
  EXPECT_EQ(segment().start_ms, 0u);
}

TEST_F(WholeWindowDock, TheToolbarAddsMovesRemovesAndTheChipsSelect) {
  ASSERT_TRUE(ui().click("На кадр вперёд (приблизительно)"));
  ASSERT_TRUE(ui().click("Добавить отрезок"));
  ASSERT_EQ(list().segments.size(), 2u);
  EXPECT_EQ(list().selected, 1u);
  EXPECT_EQ(list().segments[1].start_ms, 100u);

  ASSERT_TRUE(ui().click("Переместить раньше в списке"));
  EXPECT_EQ(list().selected, 0u);
  EXPECT_EQ(list().segments[0].start_ms, 100u);
  EXPECT_FALSE(node("Отрезок уже первый").enabled);
  ASSERT_TRUE(ui().click("Переместить позже в списке"));
  EXPECT_EQ(list().selected, 1u);
  EXPECT_EQ(list().segments[1].start_ms, 100u);

  ASSERT_TRUE(ui().click("Отрезок 1 из 2. 00:00:00.000 — 00:00:02.000. Длительность 00:00:02.000."))
      << ui().describe();
  EXPECT_EQ(list().selected, 0u);
  ASSERT_TRUE(ui().click("Удалить текущий отрезок"));
  ASSERT_EQ(list().segments.size(), 1u);
  EXPECT_EQ(list().segments[0].start_ms, 100u);
  EXPECT_FALSE(node("Последний отрезок нельзя удалить").enabled);
}

// A button that turns disabled under the keyboard focus hands the focus to the
// nearest enabled button of its row: the ring stays in view, and the next Space
// or Shift+Tab acts there, not in a time field the user never went to.
TEST_F(WholeWindowDock, AToolbarButtonDisabledUnderTheFocusHandsItToItsNearestNeighbour) {
  ASSERT_TRUE(ui().click("На кадр вперёд (приблизительно)"));
  ASSERT_TRUE(ui().click("Добавить отрезок"));
  ASSERT_TRUE(ui().click("Переместить раньше в списке"));
  ASSERT_EQ(list().selected, 0u);
  ASSERT_TRUE(ui().click("К началу видео"));
  ASSERT_TRUE(tab_to("Переместить позже в списке")) << ui().describe();

  ui().key(SDLK_SPACE);
  EXPECT_EQ(list().selected, 1u);
  EXPECT_FALSE(node("Отрезок уже последний").enabled);
  // Of its two neighbours, as near as each other, the one before it.
  EXPECT_EQ(focused(), "Переместить раньше в списке") << ui().describe();
  shot("toolbar-focus-after-move");
  ui().key(SDLK_TAB, KMOD_SHIFT);
  EXPECT_EQ(focused(), "Добавить отрезок") << "Shift+Tab goes on from the button that has the focus";
  ui().key(SDLK_TAB);
  ui().key(SDLK_SPACE);
  EXPECT_EQ(list().selected, 0u);
  EXPECT_EQ(focused(), "Переместить позже в списке") << ui().describe();

  // Down to one segment only the add button stays enabled.
  ASSERT_TRUE(tab_to("Удалить текущий отрезок")) << ui().describe();
  ui().key(SDLK_SPACE);
  ASSERT_EQ(list().segments.size(), 1u);
  EXPECT_EQ(focused(), "Добавить отрезок") << ui().describe();
  EXPECT_EQ(segment(), ui::Segment{}) << "no key reached a time field";
}

// The same in the player's row: a hand-over selects a video without sound while
// the focus rests on the sound button.
TEST_F(WholeWindowDock, ThePlayersRowKeepsTheFocusWhenItsButtonTurnsDisabled) {
  const auto silent = make_clip(media_.path(), "silent.mp4");
  import({silent});
  ASSERT_EQ(app().selected, std::optional<std::size_t>(0));
  ASSERT_TRUE(ui().click("К началу видео"));
  ASSERT_TRUE(tab_to("Выключить звук")) << ui().describe();

  app().pending_launches.push_back(launch::LaunchRequest{{silent.native()}, launch::LaunchKind::Open});
  ASSERT_TRUE(ui().frames_until([&] { return app().selected == std::optional<std::size_t>(1); }));
  settle();
  EXPECT_FALSE(node("Выключить звук").enabled);
  EXPECT_EQ(focused(), "К концу видео") << ui().describe();
  shot("player-focus-after-sound-disabled");
  ui().key(SDLK_SPACE);
  EXPECT_EQ(position(), app().library[1].duration_ms.value_or(0));
  EXPECT_GT(position(), 0u);
}

// A click on the central area outside any control (beside the video's name)
// leaves no control focused; Tab from there walks into the dock's rows as from
// anywhere else, instead of resting on the dock's area as a whole.
TEST_F(WholeWindowDock, TabFromAClickBesideTheControlsReachesTheDock) {
  const ui::AccessNode name = node("a.mp4");
  ui().click_at(ImVec2(node(ui::kTimelineAccessName).max.x - 40, centre(name).y));
  ASSERT_EQ(focused(), "");
  ASSERT_TRUE(tab_to("К началу видео")) << ui().describe();
  ASSERT_TRUE(tab_to("Выключить звук")) << ui().describe();
  ui().key(SDLK_SPACE);
  EXPECT_TRUE(app().player.muted);
}

TEST_F(WholeWindowDock, TheSegmentToolbarEndsAtTheRightEdgeOfTheBody) {
  // The body's frame has a 12-point margin; its content ends there, as the chips' strip does.
  const float right = node(ui::kTimelineAccessName).max.x - 12;
  EXPECT_NEAR(node("Последний отрезок нельзя удалить").max.x, right, 0.5f);
}

TEST_F(WholeWindowDock, TypedTimeStaysWithItsVideoWhenAHandOverSelectsAnother) {
  const auto other = make_sound_clip(media_.path(), "b.mp4");
  import({other});
  ASSERT_EQ(app().selected, std::optional<std::size_t>(0));
  type_into(kEnd, "00:00:00.500");
  ASSERT_EQ(app().segment_lists[0].segments[0].end_text, std::optional<std::string>("00:00:00.500"));

  // A second start hands over "--open b.mp4" while the field is being edited.
  app().pending_launches.push_back(launch::LaunchRequest{{other.native()}, launch::LaunchKind::Open});
  ASSERT_TRUE(ui().frames_until([&] { return app().selected == std::optional<std::size_t>(1); }));
  settle();
  // The edit ended with the switch: its text went into its own video, as a click elsewhere would have sent it.
  const ui::Segment& first = app().segment_lists[0].segments[0];
  EXPECT_EQ(first.end_ms, std::optional<std::uint64_t>(500));
  EXPECT_EQ(first.end_text, std::nullopt) << "no hidden text is left to win at export";
  EXPECT_EQ(ui::segments_to_ranges(app().segment_lists[0].segments, 2000),
            (std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>>({{0, 500}})));
  EXPECT_EQ(node(kEnd).text, "00:00:02.000") << "the other video's field shows its own end";

  // Keys meant for the old field reach nothing in the new one.
  ui().type_text("7");
  ui().key(SDLK_RETURN);
  const ui::Segment& second = app().segment_lists[1].segments[0];
  EXPECT_EQ(second.end_ms, std::nullopt);
  EXPECT_EQ(second.end_text, std::nullopt);
  EXPECT_EQ(node(kEnd).text, "00:00:02.000");
}

TEST_F(WholeWindowDock, AnUnfinishedTimeIsKeptWithAnErrorWhenAHandOverSelectsAnother) {
  const auto other = make_sound_clip(media_.path(), "b.mp4");
  import({other});
  type_into(kStart, "00:00:0");
  app().pending_launches.push_back(launch::LaunchRequest{{other.native()}, launch::LaunchKind::Open});
  ASSERT_TRUE(ui().frames_until([&] { return app().selected == std::optional<std::size_t>(1); }));
  settle();
  EXPECT_EQ(app().segment_lists[1].segments[0].start_text, std::nullopt);
  // Back on the first video the text and its error are in view, and the export refuses it.
  ASSERT_TRUE(ui().click("a.mp4", AccessRole::Button));
  settle();
  EXPECT_EQ(node(kStart).text, "00:00:0");
  EXPECT_TRUE(ui().has("Начало: введите время в формате HH:MM:SS.mmm.")) << ui().describe();
  EXPECT_EQ(ui::segments_to_ranges(app().segment_lists[0].segments, 2000), std::nullopt);
}

TEST_F(WholeWindowDock, AfterTheWindowNarrowsTheStripKeepsItsHeight) {
  ASSERT_TRUE(ui().click("Добавить отрезок"));
  // Below a body of 700 points the controls and the editor stand one above the other.
  SDL_SetWindowSize(ui().window(), 760, 700);
  // One painted frame lays it out for the new width: nothing waits for more input.
  ui().frame();
  EXPECT_FALSE(ui().unsettled());
  const std::string first = ui().describe();
  ui().settle();
  EXPECT_EQ(first, ui().describe());
  const ui::AccessNode chip = node("Отрезок 1 из 2. 00:00:00.000 — 00:00:02.000. Длительность 00:00:02.000.");
  const ui::AccessNode play = node("Воспроизвести");
  const ui::AccessNode end = node(kEnd);
  ASSERT_GT(end.min.y, play.max.y) << "narrow layout";
  // The chip stands whole inside the dock: the strip is 36 points high, the chip 28 in its middle,
  // and below the strip come the body's 8-point margin and the central panel's 12.
  EXPECT_EQ(chip.max.y - chip.min.y, 28.0f);
  EXPECT_LE(chip.max.y, 700 - 12 - 8 - 4 + 0.5f) << ui().describe();
}

TEST_F(WholeWindowDock, TooltipsAreOpaqueBoxesWithMarginsInsideTheWindow) {
  const auto tooltip = []() -> const ImGuiWindow* {
    for (const ImGuiWindow* w : GImGui->Windows)
      if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active && w->WasActive) return w;
    return nullptr;
  };
  const auto hover = [&](std::string_view label) -> const ImGuiWindow* {
    ui().move_to(centre(node(label)));
    if (!ui().frames_until([&] { return tooltip() != nullptr; })) return nullptr;
    return tooltip();
  };
  struct Case {
    const char* label;
    const char* text;
  } cases[] = {
      {"На кадр вперёд (приблизительно)", "На кадр вперёд (приблизительно)"},
      {"Поставить конец по текущей позиции", "Поставить конец по текущей позиции"},
      {"Закрыть", "Закрыть"},
      {"Авто", "Авто\nЭкспортировать отрезки, загрузить на YouTube, скопировать ссылку и открыть репорт"},
  };
  SDL_SetWindowSize(ui().window(), 760, 700);
  settle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ImGuiWindow* w = hover(c.label);
    ASSERT_TRUE(w);
    const ImVec2 text = ImGui::CalcTextSize(c.text, nullptr, false, 360 - 2 * ui::kTooltipPaddingX);
    // Its own margins around the text, whatever the panel around the button pushed.
    EXPECT_GE(w->Size.x, text.x + 2 * ui::kTooltipPaddingX - 0.5f);
    EXPECT_GE(w->Size.y, text.y + 2 * ui::kTooltipPaddingY - 0.5f);
    EXPECT_GE(w->Size.x, w->ContentSize.x + 2 * ui::kTooltipPaddingX - 0.5f) << "the text fits its box";
    EXPECT_GE(w->Size.y, w->ContentSize.y + 2 * ui::kTooltipPaddingY - 0.5f) << "the text fits its box";
    EXPECT_LE(w->Size.x, 360.5f);
    // Inside the window.
    EXPECT_GE(w->Pos.x, 0.0f);
    EXPECT_GE(w->Pos.y, 0.0f);
    EXPECT_LE(w->Pos.x + w->Size.x, 760.5f);
    EXPECT_LE(w->Pos.y + w->Size.y, 700.5f);
    // An opaque fill of its own, framed by a border.
    EXPECT_EQ(GImGui->Style.Colors[ImGuiCol_PopupBg].w, 1.0f);
    EXPECT_GT(GImGui->Style.PopupBorderSize, 0.0f);
  }
}

TEST_F(WholeWindowDock, TheKeyboardAloneReachesEveryControlOfTheDockInOrder) {
  ASSERT_TRUE(ui().click("Добавить отрезок"));
  ui().click_at(centre(node(ui::kTimelineAccessName)));
  ASSERT_EQ(focused(), ui::kTimelineAccessName);
  // The first Tab after a click turns the focus visible where it is.
  ui().key(SDLK_TAB);
  ASSERT_EQ(focused(), ui::kTimelineAccessName);
  const std::vector<std::string> want = {
      "К началу видео", "На кадр назад (приблизительно)", "Воспроизвести", "На кадр вперёд (приблизительно)",
      "К концу видео", "Выключить звук", kStart, "Поставить начало по текущей позиции", kEnd,
      "Поставить конец по текущей позиции", "Добавить отрезок", "Переместить раньше в списке",
      "Удалить текущий отрезок"};
  for (const std::string& label : want) {
    ui().key(SDLK_TAB);
    EXPECT_EQ(focused(), label);
  }
  // Enter on a focused button presses it; the focus stays there.
  ui().key(SDLK_RETURN);
  EXPECT_EQ(list().segments.size(), 1u);

  // Shift+Tab walks back into the end field, where typing edits and Escape gives the text up.
  ASSERT_TRUE(ui().click("К началу видео"));
  ASSERT_TRUE(tab_to(kEnd)) << ui().describe();
  ui().type_text("00:00:01.000");
  EXPECT_EQ(segment().end_text, std::optional<std::string>("00:00:01.000"));
  ui().key(SDLK_ESCAPE);
  EXPECT_EQ(segment().end_text, std::nullopt);
  EXPECT_EQ(segment().end_ms, std::nullopt);
  ASSERT_TRUE(tab_to(kEnd)) << ui().describe();
  ui().type_text("00:00:01.000");
  ui().key(SDLK_RETURN);
  EXPECT_EQ(segment().end_ms, std::optional<std::uint64_t>(1000));

  // Tab comes round to the timeline, where the arrows seek.
  ASSERT_TRUE(tab_to(ui::kTimelineAccessName)) << ui().describe();
  ASSERT_EQ(position(), 0u);
  ui().key(SDLK_RIGHT);
  EXPECT_EQ(position(), 1000u);
  ui().key(SDLK_RIGHT);
  ui().key(SDLK_RIGHT);
  EXPECT_EQ(position(), 2000u);
  ui().key(SDLK_LEFT);
  EXPECT_EQ(position(), 1000u);
}

// Tab leaves the chips: from a clicked chip it goes on through the rest of the
// window's controls, round to the first one and back, and each stop shows the
// focus on the control that has it.
TEST_F(WholeWindowDock, TabGoesOnFromTheChipsThroughTheWholeWindowAndBack) {
  ASSERT_TRUE(ui().click("На кадр вперёд (приблизительно)"));
  ASSERT_TRUE(ui().click("Добавить отрезок"));
  ASSERT_TRUE(ui().click("На кадр вперёд (приблизительно)"));
  ASSERT_TRUE(ui().click("Добавить отрезок"));
  ASSERT_EQ(list().segments.size(), 3u);
  const auto chip = [&](int i) { return ui().find_containing("Отрезок " + std::to_string(i) + " из 3."); };
  ASSERT_TRUE(chip(2)) << ui().describe();
  const std::string second = chip(2)->label;
  ui().click_at(centre(*chip(2)));
  ASSERT_EQ(list().selected, 1u);
  // The first Tab after a click shows the focus where it is.
  ui().key(SDLK_TAB);
  ASSERT_EQ(focused(), second) << ui().describe();
  std::vector<std::string> stops;
  for (int i = 0; i < 80; ++i) {
    ui().key(SDLK_TAB);
    const std::string f = focused();
    ASSERT_FALSE(f.empty()) << "Tab " << i + 1 << " after " << (stops.empty() ? second : stops.back())
                            << " stops where no control shows the focus; shown:\n" << ui().describe();
    stops.push_back(f);
    if (stops.size() <= 2) shot("tab-stop-" + std::to_string(stops.size()));
    if (f == second) break;
  }
  ASSERT_EQ(stops.back(), second) << "Tab never came back round to the chip";
  ASSERT_GE(stops.size(), 3u);
  EXPECT_EQ(stops[0], chip(3)->label);
  EXPECT_EQ(stops[stops.size() - 2], chip(1)->label);
  const auto has_stop = [&](std::string_view label) { return std::find(stops.begin(), stops.end(), label) != stops.end(); };
  // On round the window: the title bar, the library, the player and the toolbar.
  for (const char* label : {"Проводник", "Добавить файлы", ui::kTimelineAccessName, "Воспроизвести", "Добавить отрезок"})
    EXPECT_TRUE(has_stop(label)) << label << " was passed by";
  std::set<std::string> seen;
  for (const std::string& s : stops) EXPECT_TRUE(seen.insert(s).second) << s << " was reached twice in one round";

  // Shift+Tab goes back the same way, from one part of the window into the one before.
  ui().key(SDLK_TAB, KMOD_SHIFT);
  EXPECT_EQ(focused(), chip(1)->label);
  ui().key(SDLK_TAB, KMOD_SHIFT);
  EXPECT_EQ(focused(), stops[stops.size() - 3]);
  const auto at = std::find(stops.begin(), stops.end(), std::string(ui::kTimelineAccessName));
  ASSERT_NE(at, stops.begin());
  ASSERT_TRUE(tab_to(ui::kTimelineAccessName)) << ui().describe();
  ui().key(SDLK_TAB, KMOD_SHIFT);
  EXPECT_EQ(focused(), *(at - 1)) << "Shift+Tab from the first control of the dock";
  ASSERT_TRUE(tab_to(stops[1])) << ui().describe();
  ui().key(SDLK_TAB, KMOD_SHIFT);
  EXPECT_EQ(focused(), stops[0]) << "Shift+Tab from the first control of the window goes round to the last";
}

TEST_F(WholeWindowEmpty, TheEmptyStateSpacesItsItemsFourPointsApartWithTheirExtraSpace) {
  const ui::AccessNode title = node("Добавьте видео");
  const ui::AccessNode hint = node("Перетащите файлы сюда или выберите их на диске");
  const ui::AccessNode button = node("Выбрать видео");
  const ui::AccessNode formats = node("MP4, MKV, MOV, AVI, WebM и другие форматы");
  EXPECT_NEAR(hint.min.y - title.max.y, 4.0f, 0.5f);
  EXPECT_NEAR(button.min.y - hint.max.y, 4.0f + 12.0f, 0.5f);
  EXPECT_NEAR(formats.min.y - button.max.y, 4.0f + 4.0f, 0.5f);
  ASSERT_TRUE(ui().click("Выбрать видео"));
  EXPECT_EQ(dialogs_->opened, 1);
}

// The card's texts lie whole inside it at the sizes users have: the hint
// wraps in the smallest window.
TEST_F(WholeWindowEmpty, TheEmptyCardsTextsFitItAtEverySize) {
  for (const auto& [width, height] : {std::pair(560, 500), std::pair(800, 600), std::pair(1040, 700)}) {
    SCOPED_TRACE(std::to_string(width) + " × " + std::to_string(height));
    ui_.reset();
    open(width, height);
    settle();
    const auto card = ui().drawn_rect("velko-preview-area");
    ASSERT_TRUE(card);
    // Inside the card's margin of 16 points.
    const ImRect inside(card->Min.x + 16, card->Min.y + 16, card->Max.x - 16, card->Max.y - 16);
    for (const char* label : {"Добавьте видео", "Перетащите файлы сюда или выберите их на диске", "Выбрать видео",
                              "MP4, MKV, MOV, AVI, WebM и другие форматы"}) {
      const ui::AccessNode n = node(label);
      EXPECT_TRUE(inside.Contains(ImRect(n.min, n.max)))
          << label << " at " << n.min.x << ", " << n.min.y << " – " << n.max.x << ", " << n.max.y << "; the card's inside "
          << inside.Min.x << " – " << inside.Max.x;
    }
  }
}

// At the sizes users have, with problems listed and none to three jobs (one
// running): the open video's name is in sight with some of its picture, the
// newest problem line whole, the jobs' header with its count, the problems'
// title before "Скрыть"; nothing of the status area is cut to a sliver. (The
// same with the line of a refused close along the bottom: AppWindowHandOverHold.)
TEST_F(WholeWindowDock, TheOpenVideoTheNewestProblemAndTheJobsFitTheSmallestWindow) {
  struct Size {
    int width, height;
  };
  for (const Size size : {Size{560, 500}, Size{800, 600}, Size{1040, 700}}) {
    {
      for (const int jobs : {0, 1, 3}) {
        SCOPED_TRACE(std::to_string(size.width) + " × " + std::to_string(size.height) + ", jobs: " +
                     std::to_string(jobs));
        SDL_SetWindowSize(ui().window(), size.width, size.height);
        app().export_queue.jobs.clear();
        for (auto& job : velko::test::jobs_one_running(jobs, media_.path()))
          app().export_queue.jobs.push_back(std::move(job));
        app().notices.clear();
        for (int i = 0; i < 3; ++i) ui::push_notice(app().notices, app().log, "Проблема " + std::to_string(i));
        settle();
        if (std::getenv("VELKO_SHOT_DIR")) shot("smallest-" + std::to_string(size.height) + "-" + std::to_string(jobs));
        EXPECT_TRUE(velko::test::status_area_fits(ui(), "a.mp4", "Проблема 2", jobs));
      }
    }
  }
  // The Auto window, opened at the default size, then the window made the smallest.
  SDL_SetWindowSize(ui().window(), 1040, 700);
  app().auto_scenario.window_open = true;
  settle();
  SDL_SetWindowSize(ui().window(), 560, 500);
  settle();
  ui().frame();
  const ImGuiWindow* shown = ImGui::FindWindowByName("###velko-auto-window");
  ASSERT_TRUE(shown && shown->Active) << ui().describe();
  const ImRect autow = shown->Rect();
  EXPECT_TRUE(ImRect(0, 0, 560, 500).Contains(autow))
      << "the Auto window is cut off: " << autow.Min.x << ", " << autow.Min.y << " – " << autow.Max.x << ", "
      << autow.Max.y;
}

// Pictures of the dock, its tooltips and the focused timeline in both looks, for
// people to look at; runs only when VELKO_SHOT_DIR names a folder.
TEST_F(WholeWindowDock, Pictures) {
  if (!std::getenv("VELKO_SHOT_DIR")) GTEST_SKIP() << "VELKO_SHOT_DIR is not set";
  ASSERT_TRUE(ui().click("Добавить отрезок"));
  for (const char* look : {"dark", "light"}) {
    if (std::string_view(look) == "light") {
      ASSERT_TRUE(ui().click("Светлая тема"));
    }
    const auto hover = [&](const char* label, const std::string& name) {
      ui().move_to(centre(node(label)));
      ASSERT_TRUE(ui().frames_until([] {
        for (const ImGuiWindow* w : GImGui->Windows)
          if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active && w->WasActive) return true;
        return false;
      })) << label;
      shot(name + "-" + look);
    };
    SDL_SetWindowSize(ui().window(), 1040, 700);
    settle();
    hover("На кадр вперёд (приблизительно)", "tooltip-frame-forward");
    hover("Авто", "tooltip-auto");
    ui().click_at(centre(node(ui::kTimelineAccessName)));
    ui().move_to(ImVec2(600, 200));
    shot(std::string("timeline-focused-") + look);
    SDL_SetWindowSize(ui().window(), 760, 700);
    settle();
    hover("Поставить конец по текущей позиции", "tooltip-set-end");
    hover("Закрыть", "tooltip-close");
  }
}

}  // namespace
}  // namespace velko::test
