#include "ui/explorer/explorer_dialog.hpp"

#include <gtest/gtest.h>

#include "ui/ui_fixture.hpp"

namespace velko::ui {
namespace {

using explorer_menu::IntegrationState;

// A registry stand-in: what the dialog asked for, and what it reads back.
struct FakeRegistry {
  ExplorerStateRead state = IntegrationState::Disabled;
  Status enable_result, disable_result;
  int enables = 0, disables = 0, reads = 0;
  ExplorerOps ops() {
    return {[this] {
              ++enables;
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
  for (const auto& x : b) out.push_back(std::string(x.label) + (x.primary ? "*" : ""));
  return out;
}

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
  EXPECT_EQ(d.last_state, ExplorerStateRead(IntegrationState::Disabled));
  perform_explorer_action(d, ExplorerAction::Enable, ops);
  EXPECT_EQ(d.message, "Интеграция включена.");
  EXPECT_FALSE(d.message_failed);
  EXPECT_EQ(d.last_state, ExplorerStateRead(IntegrationState::Enabled));
  toggle_explorer_dialog(d, ops);  // closing keeps both
  EXPECT_FALSE(d.open);
  EXPECT_EQ(d.message, "Интеграция включена.");
  toggle_explorer_dialog(d, ops);
  EXPECT_FALSE(d.message);
  EXPECT_EQ(reg.reads, 3);
}

TEST(ExplorerDialogRules, ActionsAndTheirMessages) {
  FakeRegistry reg;
  const auto ops = reg.ops();
  ExplorerDialog d;
  toggle_explorer_dialog(d, ops);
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
  reg.state = IntegrationState::NeedsRepair;
  const auto ops = reg.ops();
  ExplorerDialog d;
  toggle_explorer_dialog(d, ops);
  auto body = [&] { show_explorer_dialog(d, p, ops); };
  frame(body);
  std::vector<std::string> seen;
  for (const auto& n : access_nodes())
    if (n.role == AccessRole::Button) seen.push_back(n.label);
  EXPECT_EQ(seen, (std::vector<std::string>{"Закрыть окно", "Восстановить", "Отключить", "Проверить"}));

  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
  frame(body);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
  EXPECT_FALSE(d.open);

  toggle_explorer_dialog(d, ops);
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
  ASSERT_TRUE(click("Отключить"));
  EXPECT_EQ(reg.disables, 1);
  reg.state = IntegrationState::NeedsRepair;
  const int reads = reg.reads;
  ASSERT_TRUE(click("Проверить"));
  EXPECT_EQ(reg.reads, reads + 1);
  ASSERT_TRUE(click("Восстановить"));
  EXPECT_EQ(reg.enables, 2);
  EXPECT_EQ(d.message, "Регистрация восстановлена.");
  EXPECT_TRUE(d.open);
  ASSERT_TRUE(click("Закрыть окно"));
  EXPECT_FALSE(d.open);
}

}  // namespace
}  // namespace velko::ui
