/*
 * Tests the bounded application log, the error notices that also feed it, the level labels and
 * colours, and the log window. The window tests drive real toolkit frames through the fixture's
 * frame, click_at and window lookups, and read window state such as position, size and scroll.
 * keep_inside is tested alone as the rule that keeps the window between the title bar and the
 * display edges.
 */
#include "ui/log.hpp"
#include "ui/title_bar.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ui_fixture.hpp"

namespace velko::ui {
namespace {

// Fills the log to exactly 300 entries and then goes past that. Each push beyond 300 drops the
// oldest entry, so after 1000 pushes the front is "701" (1000 − 300 + 1).
TEST(Log, The301stEntryDropsTheFirst) {
  Log log;
  for (int i = 1; i <= 300; ++i) log_push(log, LogLevel::Info, std::to_string(i));
  ASSERT_EQ(log.entries.size(), 300u);
  EXPECT_EQ(log.entries.front().text, "1");
  log_push(log, LogLevel::Error, "301");
  ASSERT_EQ(log.entries.size(), 300u);
  EXPECT_EQ(log.entries.front().text, "2");
  EXPECT_EQ(log.entries.back().text, "301");
  EXPECT_EQ(log.entries.back().level, LogLevel::Error);
  // Levels are mixed on purpose: trimming ignores the level and goes only by age.
  for (int i = 302; i <= 1000; ++i) log_push(log, LogLevel::Warning, std::to_string(i));
  EXPECT_EQ(log.entries.size(), 300u);
  EXPECT_EQ(log.entries.front().text, "701");
}

// A notice text that is already in the list is neither added again nor logged again. The first
// push of each distinct text is logged at the Error level.
TEST(Notices, EachTextOnceAndLoggedOnceAsAnError) {
  Log log;
  std::vector<std::string> notices;
  push_notice(notices, log, "Не удалось открыть ссылку. x");
  push_notice(notices, log, "Другая «ошибка»");
  push_notice(notices, log, "Не удалось открыть ссылку. x");
  ASSERT_EQ(notices.size(), 2u);
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].level, LogLevel::Error);
  EXPECT_EQ(log.entries[0].text, "Не удалось открыть ссылку. x");
  // Once the list is emptied, the same text is shown and logged again.
  notices.clear();
  push_notice(notices, log, "Не удалось открыть ссылку. x");
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(log.entries.size(), 3u);
}

TEST(LogLevels, LabelsAndColours) {
  const Palette p = Palette::for_theme(settings::Theme::Dark);
  EXPECT_EQ(level_label(LogLevel::Info), "Событие");
  EXPECT_EQ(level_label(LogLevel::Warning), "Внимание");
  EXPECT_EQ(level_label(LogLevel::Error), "Ошибка");
  // Each level maps to a fixed palette slot: Info to 8, Warning to 9 and Error to 12.
  EXPECT_EQ(level_colour(LogLevel::Info, p), p[8]);
  EXPECT_EQ(level_colour(LogLevel::Warning, p), p[9]);
  EXPECT_EQ(level_colour(LogLevel::Error, p), p[12]);
}

using LogWindowTest = test::UiTest;

// The close button sets the open flag to false and calls the repaint callback exactly once. After
// that the window is no longer submitted, so the toolkit marks it inactive.
TEST_F(LogWindowTest, TheCloseButtonClearsTheFlagAndAsksForARepaint) {
  const Palette p = Palette::for_theme(settings::Theme::Dark);
  Log log;
  log_push(log, LogLevel::Warning, "Настройки — «по умолчанию»…");
  bool open = true;
  int repaints = 0;
  Repaint r([&] { ++repaints; });
  auto body = [&] { show_log_window(open, log, p, r); };
  // The first frame creates the window and the second lets its size and cursor settle before they
  // are read.
  frame(body);
  frame(body);
  ImGuiWindow* w = ImGui::FindWindowByName("Журнал Velko###velko-log");
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->Size.x, 520.0f);
  EXPECT_FLOAT_EQ(w->Size.y, 400.0f);
  // Just opening the window must not ask for a repaint.
  EXPECT_EQ(repaints, 0);
  // "Закрыть журнал" is the first item of the window.
  const ImVec2 at(w->DC.CursorStartPos.x + 10, w->DC.CursorStartPos.y + 8);
  click_at(at, body);
  EXPECT_FALSE(open);
  EXPECT_EQ(repaints, 1);
  // Closed: nothing more is drawn.
  frame(body);
  EXPECT_FALSE(ImGui::FindWindowByName("Журнал Velko###velko-log")->Active);
}

// keep_inside moves a window of the given size until it lies inside [lo, hi]. For example, (−50,
// 600) with size 520×400 becomes (0, 700 − 400) = (0, 300), and (900, 200) becomes (1000 − 520,
// 200). A window larger than the area in both directions is pinned to lo, (0, 48), so its top-left
// corner stays visible.
TEST(LogWindowPlace, KeepInsideTheArea) {
  const ImVec2 lo(0, 48), hi(1000, 700);
  struct Case {
    ImVec2 pos, size, want;
  };
  for (const Case& c : {Case{{100, 100}, {520, 400}, {100, 100}}, Case{{100, 5}, {520, 400}, {100, 48}},
                        Case{{-50, 600}, {520, 400}, {0, 300}}, Case{{900, 200}, {520, 400}, {480, 200}},
                        Case{{300, 300}, {1200, 900}, {0, 48}}}) {
    const ImVec2 got = keep_inside(c.pos, c.size, lo, hi);
    EXPECT_EQ(got.x, c.want.x) << c.pos.x << "," << c.pos.y;
    EXPECT_EQ(got.y, c.want.y) << c.pos.x << "," << c.pos.y;
  }
}

// The drag moves the pointer 600 left and 400 up in ten steps of (−60, −40), well past both edges.
// The window must stop below the title bar and at x ≥ 0. It must also move back inside when the
// display shrinks.
TEST_F(LogWindowTest, DraggedOverTheTitleBarItStaysBelowIt) {
  const Palette p = Palette::for_theme(settings::Theme::Dark);
  Log log;
  bool open = true;
  auto body = [&] { show_log_window(open, log, p, Repaint{}); };
  frame(body);
  frame(body);
  ImGuiWindow* w = ImGui::FindWindowByName("Журнал Velko###velko-log");
  ASSERT_NE(w, nullptr);
  ImGuiIO& io = ImGui::GetIO();
  // Take the window by its own title and pull it to the top edge and beyond the left one.
  const ImVec2 grab(w->Pos.x + 200, w->Pos.y + w->TitleBarHeight() * 0.5f);
  // Hovering comes one frame before the press, so the toolkit sees the title as hovered when the
  // button goes down.
  io.AddMousePosEvent(grab.x, grab.y);
  frame(body);
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
  frame(body);
  for (int step = 1; step <= 10; ++step) {
    io.AddMousePosEvent(grab.x - 60.0f * step, grab.y - 40.0f * step);
    frame(body);
  }
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
  frame(body);
  frame(body);
  EXPECT_GE(w->Pos.y, kTitleBarHeight);
  EXPECT_GE(w->Pos.x, 0.0f);
  // A smaller main window brings it back inside.
  io.DisplaySize = ImVec2(600, 400);
  frame(body);
  frame(body);
  EXPECT_LE(w->Pos.x + w->Size.x, 600.0f);
  EXPECT_LE(w->Pos.y + w->Size.y, 400.0f);
  EXPECT_GE(w->Pos.y, kTitleBarHeight);
}

// With 100 entries the entry list overflows, which the ScrollMax > 0 check confirms. Its scroll
// must sit at the maximum after the first frames and stay there once a new entry makes the list
// taller.
TEST_F(LogWindowTest, TheEntriesStickToTheBottom) {
  const Palette p = Palette::for_theme(settings::Theme::Dark);
  Log log;
  for (int i = 0; i < 100; ++i) log_push(log, LogLevel::Info, "Событие номер " + std::to_string(i));
  bool open = true;
  auto body = [&] { show_log_window(open, log, p, Repaint{}); };
  for (int i = 0; i < 4; ++i) frame(body);
  ImGuiWindow* child = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string(w->Name).find("velko-log-entries") != std::string::npos) child = w;
  ASSERT_NE(child, nullptr);
  EXPECT_GT(child->ScrollMax.y, 0.0f);
  EXPECT_FLOAT_EQ(child->Scroll.y, child->ScrollMax.y);
  log_push(log, LogLevel::Error, "Новое");
  for (int i = 0; i < 3; ++i) frame(body);
  EXPECT_FLOAT_EQ(child->Scroll.y, child->ScrollMax.y);
}

}  // namespace
}  // namespace velko::ui
