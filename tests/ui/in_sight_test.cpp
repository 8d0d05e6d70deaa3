// Whether an item drawn in a frame was in sight once the frame was laid out.
#include "ui/in_sight.hpp"

#include <functional>
#include <memory>
#include <string>

#include "ui/stay_banner.hpp"
#include "ui_fixture.hpp"

namespace velko::ui::test {
namespace {

using InSightInWindow = UiTest;

// A line of text at `at` in the current window; where it was drawn.
DrawnItem line_at(ImVec2 at) {
  // The position is in screen coordinates, so the line lands at `at` whatever the window has laid
  // out so far.
  ImGui::SetCursorScreenPos(at);
  ImGui::TextUnformatted("Не удалось открыть файл из Проводника.");
  return drawn_item();
}

// A plain window of this size and place, drawn over what came before it.
void window_over(const char* id, ImVec2 pos, ImVec2 size) {
  // The window has no decoration and saves no settings, so it is a bare rectangle that leaves
  // nothing behind for later cases.
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::Begin(id, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  ImGui::End();
}

TEST_F(InSightInWindow, AnItemIsInSightOnlyWholeUncoveredAndShown) {
  struct Case {
    const char* name;
    std::function<DrawnItem()> draw;  // inside the full-size test window
    bool first_frame;                 // as the first frame showed it
    bool later;                       // as a later frame shows it
  };
  // Drawn in an area of its own in the first frame only; later frames keep
  // where it was, the window around the area drawn as before.
  const auto once = [](std::shared_ptr<DrawnItem> kept) {
    return [kept] {
      // A default DrawnItem has no window, so only the first call draws; later calls return the
      // first frame's item although nothing is drawn there any more.
      if (!kept->window) {
        ImGui::SetCursorScreenPos(ImVec2(10, 300));
        ImGui::BeginChild("velko-once", ImVec2(500, 60));
        *kept = line_at(ImVec2(20, 320));
        ImGui::EndChild();
      }
      return *kept;
    };
  };
  const Case cases[] = {
      {"alone in its window", [] { return line_at(ImVec2(20, 20)); }, true, true},
      {"under a window drawn after its own",
       [] {
         const DrawnItem item = line_at(ImVec2(20, 20));
         window_over("velko-over", ImVec2(100, 10), ImVec2(200, 40));
         return item;
       },
       false, false},
      {"beside a window drawn after its own",
       [] {
         const DrawnItem item = line_at(ImVec2(20, 20));
         window_over("velko-beside", ImVec2(20, 200), ImVec2(200, 40));
         return item;
       },
       true, true},
      {"in a window over another",
       [] {
         // "velko-top" is begun after "velko-under", so it lies in front, and its own line counts
         // as uncovered.
         window_over("velko-under", ImVec2(0, 0), ImVec2(600, 100));
         ImGui::SetNextWindowPos(ImVec2(10, 10));
         ImGui::SetNextWindowSize(ImVec2(500, 60));
         ImGui::Begin("velko-top", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
         const DrawnItem item = line_at(ImVec2(20, 20));
         ImGui::End();
         return item;
       },
       true, true},
      {"under a tooltip",
       [] {
         const DrawnItem item = line_at(ImVec2(20, 20));
         ImGui::SetNextWindowPos(ImVec2(40, 15));
         ImGui::BeginTooltip();
         ImGui::TextUnformatted("подсказка");
         ImGui::EndTooltip();
         return item;
       },
       true, false},  // a tooltip is measured unseen in its first frame
      {"a window under a hint of one of its own items",
       [] {
         ImGui::SetNextWindowPos(ImVec2(10, 10));
         ImGui::SetNextWindowSize(ImVec2(500, 300));
         ImGui::Begin("velko-join", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
         ImGui::BeginChild("velko-join-list", ImVec2(400, 100));
         ImGui::SetNextWindowPos(ImVec2(40, 40));
         ImGui::BeginTooltip();
         ImGui::TextUnformatted("подсказка");
         ImGui::EndTooltip();
         ImGui::EndChild();
         // The item is the outer window's rectangle. The tooltip comes from an item inside it, so
         // it does not count as covering its own window.
         const DrawnItem item = drawn_window();
         ImGui::End();
         return item;
       },
       true, true},
      {"a window under a hint of the window behind it",
       [] {
         ImGui::SetNextWindowPos(ImVec2(10, 10));
         ImGui::SetNextWindowSize(ImVec2(500, 300));
         ImGui::Begin("velko-front", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
         // Here the tooltip is begun after the window has ended, so from the second frame on it
         // counts as covering the window.
         const DrawnItem item = drawn_window();
         ImGui::End();
         ImGui::SetNextWindowPos(ImVec2(40, 40));
         ImGui::BeginTooltip();
         ImGui::TextUnformatted("подсказка");
         ImGui::EndTooltip();
         return item;
       },
       true, false},
      {"scrolled out of its area",
       [] {
         ImGui::BeginChild("velko-area", ImVec2(400, 50));
         // The 200-pixel spacer pushes the content below the 50-pixel-high area, so the line at y
         // = 220 lies outside the area's visible part.
         ImGui::Dummy(ImVec2(10, 200));
         const DrawnItem item = line_at(ImVec2(20, 220));
         ImGui::EndChild();
         return item;
       },
       false, false},
      {"cut by its area's edge",
       [] {
         ImGui::BeginChild("velko-narrow", ImVec2(120, 50));
         // The area is only 120 pixels wide, so it cuts the line short.
         const DrawnItem item = line_at(ImGui::GetCursorScreenPos());
         ImGui::EndChild();
         return item;
       },
       false, false},
      {"in an area measured unseen before it shows",
       [] {
         // The area's height is fitted to its contents, so the first frame measures it without
         // showing it.
         ImGui::BeginChild("velko-fitted", ImVec2(400, 0), ImGuiChildFlags_AutoResizeY);
         const DrawnItem item = line_at(ImGui::GetCursorScreenPos());
         ImGui::EndChild();
         return item;
       },
       false, true},
      {"past the window's edge", [] { return line_at(ImVec2(1200, 20)); }, false, false},
      {"in an area no longer drawn", once(std::make_shared<DrawnItem>()), true, false},
      {"on the foreground list, over a window drawn after its own",
       [] {
         // The strip's space is reserved first. It is then drawn after a window that covers the
         // whole viewport, yet it is still in sight because it is drawn on the foreground list.
         const StayStripLayout l = reserve_stay_strip("Окно осталось открытым.");
         window_over("velko-under-banner", ImVec2(0, 0), ImGui::GetMainViewport()->Size);
         return show_stay_strip(Palette::for_theme(settings::Theme::Dark), "Окно осталось открытым.", l);
       },
       true, true},
      {"on the foreground list, past the window's edge",
       [] {
         const StayStripLayout l = reserve_stay_strip("Окно осталось открытым.");
         DrawnItem item = show_stay_strip(Palette::for_theme(settings::Theme::Dark), "Окно осталось открытым.", l);
         // The rect is moved 100 pixels down from where the strip was actually drawn.
         item.rect.Translate(ImVec2(0, 100));
         return item;
       },
       false, false},
      {"not drawn", [] { return DrawnItem{}; }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is restarted for each case, so no window, area or tooltip from an earlier case
    // affects the next.
    TearDown();
    SetUp();
    DrawnItem item;
    frame([&] { item = c.draw(); });
    EXPECT_EQ(in_sight_in_window(item), c.first_frame) << "in the first frame";
    // Three further frames give windows and areas that were measured in the first frame time to
    // settle.
    for (int i = 0; i < 3; ++i) frame([&] { item = c.draw(); });
    EXPECT_EQ(in_sight_in_window(item), c.later) << "in a later frame";
  }
}

}  // namespace
}  // namespace velko::ui::test
