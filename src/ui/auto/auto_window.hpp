#pragma once
// The Auto window (the four steps, progress, message, link and stop button) and
// the Auto settings strip of the main window.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "export/queue.hpp"
#include "ui/auto/auto_scenario.hpp"
#include "ui/style.hpp"
#include "youtube/events.hpp"

namespace velko::ui {

inline constexpr std::string_view kAutoWindowTitle = "Авто · Velko";
inline constexpr std::array<std::string_view, kAutoSteps> kAutoStepLabels = {
    "Экспорт видео", "Загрузка на YouTube", "Копирование ссылки", "Форма репорта"};
// Inner size and minimum inner size of the window, in points.
inline constexpr float kAutoWindowWidth = 400, kAutoWindowHeight = 270;
inline constexpr float kAutoWindowMinWidth = 340, kAutoWindowMinHeight = 230;

// How a step row is marked: done "✓", running (a spinner), failed "×", or only
// its dimmed label.
enum class StepMark { Done, Running, Failed, Pending };
StepMark step_mark(std::size_t index, AutoStep step, bool idle, bool has_message);

// The row's accessible description: its label and what the mark says.
std::string step_mark_description(std::string_view label, StepMark mark);

// The order of the Auto privacy choice.
inline constexpr std::array<youtube::Privacy, 3> kAutoPrivacyOrder = {
    youtube::Privacy::Unlisted, youtube::Privacy::Private, youtube::Privacy::Public};

// "Авто · канал {} · доступ".
std::string auto_settings_label(std::string_view channel_title);

// One step row: its mark and label.
void show_step_mark(std::size_t index, std::string_view label, StepMark mark, const Palette& p);

// The window's content; its stop button calls stop_auto_scenario, its link
// buttons go through the context's shell and clipboard.
void show_auto_panel(AutoScenario& a, const AutoContext& ctx, const Palette& p, exporting::ExportQueue& queue);

// The Auto window while window_open is set: an in-app window with its title and
// a close button bound to window_open. Closing it does not stop the scenario.
void show_auto_window(AutoScenario& a, const AutoContext& ctx, const Palette& p, exporting::ExportQueue& queue);

// The privacy choice (id "velko-auto-privacy") and the "Для детей" box.
void show_auto_privacy(AutoScenario& a, std::string_view channel_title, const Palette& p);

// What the settings strip asks of the App: a link to open.
struct AutoSettingsAction {
  std::string open_link;
};
// The body of the strip: the privacy row and the terms note.
std::optional<AutoSettingsAction> show_auto_settings(AutoScenario& a, std::string_view channel_title,
                                                     const Palette& p);

}  // namespace velko::ui
