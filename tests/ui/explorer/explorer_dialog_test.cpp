/*
 * Tests the Explorer integration dialog at two levels. Pure rules map a state read (an
 * IntegrationState, nothing read yet, or an error string) to buttons, a badge and a state line,
 * and the opening and action flow is driven against a fake registry. Real frames then check which
 * buttons are drawn, closing by Escape or a backdrop click, that a click reaches each button, that
 * the buttons never move whatever result text is shown, and how long result text is cut.
 * FakeRegistry supplies the three ExplorerOps callbacks, and each test reads its counters and
 * state after calling toggle_explorer_dialog, perform_explorer_action or show_explorer_dialog.
 */
#include "ui/explorer/explorer_dialog.hpp"

#include <gtest/gtest.h>

#include "ui/ui_fixture.hpp"

namespace velko::ui {
namespace {

using explorer_menu::IntegrationState;

// A registry stand-in: what the dialog asked for, and what it reads back.
struct FakeRegistry {
  // Starts Disabled, the state the first read reports.
  ExplorerStateRead state = IntegrationState::Disabled;
  // Default-constructed results count as success. A test sets fail(...) to make an op fail.
  Status enable_result, disable_result;
  int enables = 0, disables = 0, reads = 0;
  // The callbacks capture this registry, so it must outlive them. FakeRegistry{}.ops() below is
  // only valid within the one call it is passed to.
  ExplorerOps ops() {
    return {[this] {
              ++enables;
              // The state changes only when the op succeeds, so a failed op leaves the state the
              // test set.
              if (enable_result) state = IntegrationState::Enabled;
              return enable_result;
            },
            [this] {
              ++disables;
              if (disable_result) state = IntegrationState::Disabled;
              return disable_result;
            },
            [this] {
              ++reads;
              return state;
            }};
  }
};

std::vector<std::string> labels(const std::vector<ExplorerButton>& b) {
  std::vector<std::string> out;
  // Primary buttons get a trailing "*", so one string list checks both labels and which button is
  // primary.
  for (const auto& x : b) out.push_back(std::string(x.label) + (x.primary ? "*" : ""));
  return out;
}

// Enabled offers Disable, then Repair as primary, then Check. NeedsRepair puts Repair first.
// Disabled, an unread state (nullopt) and a failed read (an error string) all offer Enable as
// primary plus Check.
TEST(ExplorerDialogRules, ButtonsPerState) {
  using V = std::vector<std::string>;
  EXPECT_EQ(labels(explorer_buttons(IntegrationState::Enabled)), (V{"Отключить", "Восстановить*", "Проверить"}));
  EXPECT_EQ(labels(explorer_buttons(IntegrationState::NeedsRepair)), (V{"Восстановить*", "Отключить", "Проверить"}));
  EXPECT_EQ(labels(explorer_buttons(IntegrationState::Disabled)), (V{"Включить*", "Проверить"}));
  EXPECT_EQ(labels(explorer_buttons(std::nullopt)), (V{"Включить*", "Проверить"}));
  EXPECT_EQ(labels(explorer_buttons(std::string("boom"))), (V{"Включить*", "Проверить"}));
  EXPECT_EQ(explorer_buttons(IntegrationState::Enabled)[0].action, ExplorerAction::Disable);
  EXPECT_EQ(explorer_buttons(IntegrationState::Enabled)[1].action, ExplorerAction::Repair);
  EXPECT_EQ(explorer_buttons(IntegrationState::Enabled)[2].action, ExplorerAction::CheckState);
  EXPECT_EQ(explorer_buttons(std::nullopt)[0].action, ExplorerAction::Enable);
}

// Each read state has its own dot colour value, status word and explanation.
TEST(ExplorerDialogRules, BadgePerState) {
  const auto off = explorer_badge(IntegrationState::Disabled);
  EXPECT_EQ(off.dot_colour, 8);
  EXPECT_STREQ(off.text, "Отключено");
  EXPECT_STREQ(off.explanation, "Команда Velko не зарегистрирована.");
  const auto on = explorer_badge(IntegrationState::Enabled);
  EXPECT_EQ(on.dot_colour, 9);
  EXPECT_STREQ(on.text, "Включено");
  EXPECT_STREQ(on.explanation, "Команда зарегистрирована для текущего пользователя.");
  const auto fix = explorer_badge(IntegrationState::NeedsRepair);
  EXPECT_EQ(fix.dot_colour, 12);
  EXPECT_STREQ(fix.text, "Требуется восстановление");
  EXPECT_STREQ(fix.explanation,
               "Записи реестра неполные или изменены. Нажмите «Восстановить», чтобы перезаписать их.");
  // The state line covers only reads without a state: unread, or failed with the error appended
  // after a fixed prefix. A read state gives no line.
  EXPECT_EQ(explorer_state_line(std::nullopt)->text, "Состояние ещё не прочитано.");
  EXPECT_EQ(explorer_state_line(std::nullopt)->colour, 8);
  EXPECT_EQ(explorer_state_line(std::string("x"))->text, "Не удалось прочитать состояние интеграции. x");
  EXPECT_EQ(explorer_state_line(std::string("x"))->colour, 12);
  EXPECT_FALSE(explorer_state_line(IntegrationState::Enabled));
}

TEST(ExplorerDialogRules, OpeningReadsTheStateAndForgetsTheMessage) {
  FakeRegistry reg;
  const auto ops = reg.ops();
  ExplorerDialog d;
  toggle_explorer_dialog(d, ops);
  EXPECT_TRUE(d.open);
  EXPECT_EQ(reg.reads, 1);
  // Opening read the registry once and stored the state it got.
  EXPECT_EQ(d.last_state, ExplorerStateRead(IntegrationState::Disabled));
  perform_explorer_action(d, ExplorerAction::Enable, ops);
  EXPECT_EQ(d.message, "Интеграция включена.");
  EXPECT_FALSE(d.message_failed);
  EXPECT_EQ(d.last_state, ExplorerStateRead(IntegrationState::Enabled));
  // Closing keeps both the message and the last state.
  toggle_explorer_dialog(d, ops);  // closing keeps both
  EXPECT_FALSE(d.open);
  EXPECT_EQ(d.message, "Интеграция включена.");
  toggle_explorer_dialog(d, ops);
  // Reopening clears the message. Reads now total three: one per opening and one between them.
  EXPECT_FALSE(d.message);
  EXPECT_EQ(reg.reads, 3);
}

TEST(ExplorerDialogRules, ActionsAndTheirMessages) {
  FakeRegistry reg;
  const auto ops = reg.ops();
  ExplorerDialog d;
  toggle_explorer_dialog(d, ops);
  // The fake is set to NeedsRepair before Repair, so the action starts from the state it is meant
  // to repair.
  reg.state = IntegrationState::NeedsRepair;
  perform_explorer_action(d, ExplorerAction::Repair, ops);
  EXPECT_EQ(d.message, "Регистрация восстановлена.");
  perform_explorer_action(d, ExplorerAction::Disable, ops);
  EXPECT_EQ(d.message, "Интеграция отключена.");
  EXPECT_EQ(d.last_state, ExplorerStateRead(IntegrationState::Disabled));
  // A failure keeps the dialog open, shows the reason and reads the state again.
  reg.enable_result = fail("RegCreateKeyExW: k: denied (код 5)");
  reg.state = IntegrationState::NeedsRepair;
  perform_explorer_action(d, ExplorerAction::Enable, ops);
  // The failure message is a fixed prefix followed by the op's own error text.
  EXPECT_EQ(d.message, "Не удалось изменить интеграцию. RegCreateKeyExW: k: denied (код 5)");
  EXPECT_TRUE(d.message_failed);
  EXPECT_EQ(d.last_state, ExplorerStateRead(IntegrationState::NeedsRepair));
  EXPECT_TRUE(d.open);
  // Checking clears the message and changes nothing.
  const int enables = reg.enables, disables = reg.disables;
  perform_explorer_action(d, ExplorerAction::CheckState, ops);
  EXPECT_FALSE(d.message);
  EXPECT_EQ(reg.enables, enables);
  EXPECT_EQ(reg.disables, disables);
}

using ExplorerDialogFrames = test::UiTest;

TEST_F(ExplorerDialogFrames, ShowsTheButtonsOfTheStateAndClosesOnEscapeOrBackdrop) {
  const Palette p = Palette::for_theme(settings::Theme::Dark);
  FakeRegistry reg;
  // NeedsRepair, so the drawn buttons can be compared with that state's order.
  reg.state = IntegrationState::NeedsRepair;
  const auto ops = reg.ops();
  ExplorerDialog d;
  toggle_explorer_dialog(d, ops);
  auto body = [&] { show_explorer_dialog(d, p, ops); };
  frame(body);
  std::vector<std::string> seen;
  for (const auto& n : access_nodes())
    if (n.role == AccessRole::Button) seen.push_back(n.label);
  // The close button comes first, then the state's buttons in the order explorer_buttons gives for
  // NeedsRepair.
  EXPECT_EQ(seen, (std::vector<std::string>{"Закрыть окно", "Восстановить", "Отключить", "Проверить"}));

  // Escape is held down for one frame and released after it.
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
  frame(body);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
  EXPECT_FALSE(d.open);

  toggle_explorer_dialog(d, ops);
  // A press at (4, 4) falls outside the sheet, on the backdrop.
  click_at(ImVec2(4, 4), body);  // outside the sheet
  EXPECT_FALSE(d.open);
  frame(body);
  EXPECT_TRUE(access_nodes().empty()) << "nothing is drawn while closed";
}

// A click on each button of the dialog performs its action; the dialog keeps
// the pointer between the press and the release.
TEST_F(ExplorerDialogFrames, EveryButtonTakesAClick) {
  const Palette p = Palette::for_theme(settings::Theme::Dark);
  FakeRegistry reg;
  const auto ops = reg.ops();
  ExplorerDialog d;
  toggle_explorer_dialog(d, ops);
  auto body = [&] { show_explorer_dialog(d, p, ops); };
  // Draws three frames before looking up the button, so the position used belongs to the layout of
  // the current state. It returns false when no button has that label.
  auto click = [&](std::string_view label) {
    for (int i = 0; i < 3; ++i) frame(body);
    for (const auto& n : access_nodes())
      if (n.label == label && n.role == AccessRole::Button) {
        click_at(ImVec2((n.min.x + n.max.x) / 2, (n.min.y + n.max.y) / 2), body);
        return true;
      }
    return false;
  };
  ASSERT_TRUE(click("Включить"));
  EXPECT_EQ(reg.enables, 1);
  EXPECT_EQ(d.message, "Интеграция включена.");
  // Enable changed the state to Enabled, so Disable is now on offer.
  ASSERT_TRUE(click("Отключить"));
  EXPECT_EQ(reg.disables, 1);
  reg.state = IntegrationState::NeedsRepair;
  const int reads = reg.reads;
  // The fake was set to NeedsRepair directly, so only this check's read can make the Repair button
  // appear.
  ASSERT_TRUE(click("Проверить"));
  EXPECT_EQ(reg.reads, reads + 1);
  ASSERT_TRUE(click("Восстановить"));
  // Repair goes through the enable op, so the enable count reaches 2.
  EXPECT_EQ(reg.enables, 2);
  EXPECT_EQ(d.message, "Регистрация восстановлена.");
  EXPECT_TRUE(d.open);
  ASSERT_TRUE(click("Закрыть окно"));
  EXPECT_FALSE(d.open);
}

// Every result the dialog can show, long failures among them: the result line
// keeps one place, as tall as the longest it shows, so the buttons of a state
// stand where they stood before any action and the line ends above them.
TEST_F(ExplorerDialogFrames, TheButtonsStandStillWhateverTheResultLineShows) {
  const Palette p = Palette::for_theme(settings::Theme::Dark);
  const std::string denied =
      "RegCreateKeyExW: Software\\Classes\\SystemFileAssociations\\.m2ts\\shell\\Velko.EditVideo\\command: "
      "Отказано в доступе. (os error 5) (код 5)";
  // Eight failed deletions joined by "; " make the longest message in the set.
  std::string many;  // unregister joins every failed deletion
  for (const char* ext : {"mp4", "mkv", "mov", "avi", "wmv", "flv", "webm", "m4v"})
    many += std::string(many.empty() ? "" : "; ") + "RegDeleteTreeW: Software\\Classes\\SystemFileAssociations\\." +
            ext + "\\shell\\Velko.EditVideo: Отказано в доступе. (os error 5) (код 5)";
  const std::vector<std::pair<std::string, bool>> results = {
      {"Интеграция включена.", false},
      {"Интеграция отключена.", false},
      {"Регистрация восстановлена.", false},
      {"Не удалось изменить интеграцию. " + std::string(explorer_menu::kNoExplorer), true},
      {"Не удалось изменить интеграцию. " + denied, true},
      {"Не удалось изменить интеграцию. не найден C:\\Users\\Пользователь\\AppData\\Local\\Programs\\Velko\\"
       "velko.exe — переустановите Velko или соберите проект командой bash scripts/test.sh",
       true},
      {"Не удалось изменить интеграцию. не удалось подтвердить записи по окончании регистрации: NeedsRepair", true},
      {"Не удалось изменить интеграцию. " + many, true},
  };
  // Each state is measured on its own, because each state has its own buttons.
  for (const IntegrationState state :
       {IntegrationState::Disabled, IntegrationState::Enabled, IntegrationState::NeedsRepair}) {
    // Where the buttons stand with no result shown yet.
    const auto buttons_of = [&](const ExplorerDialog& d) {
      auto body = [&] {
        ExplorerDialog shown = d;
        show_explorer_dialog(shown, p, FakeRegistry{}.ops());
      };
      for (int i = 0; i < 3; ++i) frame(body);
      std::vector<std::pair<std::string, ImVec2>> out;
      for (const auto& n : access_nodes())
        if (n.role == AccessRole::Button && n.label != "Закрыть окно") out.emplace_back(n.label, n.min);
      return out;
    };
    ExplorerDialog d;
    d.open = true;
    d.last_state = state;
    // Positions with no result shown, the reference for every message below.
    const auto before = buttons_of(d);
    ASSERT_FALSE(before.empty());
    for (const auto& [message, failed] : results) {
      d.message = message;
      d.message_failed = failed;
      const auto now = buttons_of(d);
      ASSERT_EQ(now.size(), before.size()) << message;
      for (std::size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(now[i].first, before[i].first);
        // Exact float equality: a button may not move at all.
        EXPECT_EQ(now[i].second.x, before[i].second.x) << now[i].first << " moved with: " << message;
        EXPECT_EQ(now[i].second.y, before[i].second.y) << now[i].first << " moved with: " << message;
      }
      const AccessNode* line = nullptr;
      for (const auto& n : access_nodes())
        if (n.label == message) line = &n;
      // The line's node carries the whole message as its label, even when the drawn text is cut.
      ASSERT_NE(line, nullptr) << "the result line does not name its message: " << message;
      // The bottom of the result line must not go below the top of the first button.
      EXPECT_LE(line->max.y, before[0].second.y) << "the result line runs into the buttons: " << message;
    }
  }
}

// The result line shows a message whole while it fits its lines; a longer one
// is cut at a character, ends in "…" and still fits them.
TEST_F(ExplorerDialogFrames, TheResultTextIsCutToItsLines) {
  frame([] {});
  const float line = font(12)->FontSize;
  // The room for the result text is its line count times the line height, for example 3 lines of
  // 14 give 42.
  const float room = kExplorerResultLines * line;
  const float wrap = pt(400);
  // Height of the text wrapped at pt(400), with no limit on its width.
  const auto height = [&](std::string_view s) {
    return font(12)->CalcTextSizeA(font(12)->FontSize, FLT_MAX, wrap, s.data(), s.data() + s.size()).y;
  };
  std::string grown = "Не удалось изменить интеграцию.";
  bool cut_seen = false;
  for (int i = 0; i < 80; ++i) {
    // Grows the message one word per pass, adding a long path on every seventh pass (0, 7, 14 and
    // so on).
    grown += i % 7 == 0 ? " Software\\Classes\\SystemFileAssociations\\.mp4" : " отказано";
    const std::string shown = explorer_result_text(grown);
    EXPECT_LE(height(shown), room + 0.5f) << grown;
    if (height(grown) <= room + 0.5f) {
      EXPECT_EQ(shown, grown);
      continue;
    }
    cut_seen = true;
    ASSERT_GE(shown.size(), 3u);
    // "…" takes three bytes in UTF-8, which is why the size is checked and three bytes are cut
    // off.
    EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026") << shown;
    const std::string kept = shown.substr(0, shown.size() - 3);
    // The kept text must be the start of the full message.
    EXPECT_EQ(grown.compare(0, kept.size(), kept), 0) << shown;
    // The cut may remove at most the last line: what is left must be taller than the room minus
    // one line.
    EXPECT_GT(height(shown), room - line - 0.5f) << "cut shorter than its last line needs: " << shown;
  }
  EXPECT_TRUE(cut_seen);
  // The area for the result is at least the text room plus pt(6).
  EXPECT_GE(explorer_result_height(), pt(6) + room);

  // A cut message shows whole over its line.
  const Palette p = Palette::for_theme(settings::Theme::Dark);
  ExplorerDialog d;
  d.open = true;
  d.last_state = IntegrationState::Disabled;
  d.message = grown;
  d.message_failed = true;
  auto body = [&] {
    ExplorerDialog shown = d;
    show_explorer_dialog(shown, p, FakeRegistry{}.ops());
  };
  for (int i = 0; i < 3; ++i) frame(body);
  const AccessNode* shown_line = nullptr;
  for (const auto& n : access_nodes())
    if (n.label == grown) shown_line = &n;
  ASSERT_NE(shown_line, nullptr);
  hover_at(ImVec2((shown_line->min.x + shown_line->max.x) / 2, (shown_line->min.y + shown_line->max.y) / 2), body);
  // "##Tooltip_00" is the name ImGui gives its first tooltip window.
  const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_TRUE(tip && tip->Active) << "no hover text over the cut message";
}

}  // namespace
}  // namespace velko::ui
