#pragma once
// The event log of this run, the notice list and the log window "Журнал Velko".
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "common/repaint.hpp"
#include "ui/style.hpp"

namespace velko::ui {

enum class LogLevel : std::uint8_t { Info = 0, Warning = 1, Error = 2 };

struct LogEntry {
  std::string text;
  LogLevel level = LogLevel::Info;
};

// Oldest first, never more than kLogCapacity entries; memory only.
struct Log {
  std::deque<LogEntry> entries;
};

inline constexpr std::size_t kLogCapacity = 300;

// Appends an entry; a full log drops its oldest one first.
void log_push(Log& log, LogLevel level, std::string text);

// Adds a notice unless the same text is listed already; a new one is also logged as Error.
void push_notice(std::vector<std::string>& notices, Log& log, std::string text);

// "Событие", "Внимание", "Ошибка".
std::string_view level_label(LogLevel level);
const Rgba& level_colour(LogLevel level, const Palette& p);

// The log window, once per painted frame. The toolkit has no separate OS windows,
// so it is an inner window of the main one with a "Закрыть журнал" button.
// It stays inside the client area below the title bar, where the caption's hit
// test would otherwise take the clicks meant for it.
void show_log_window(bool& open, const Log& log, const Palette& p, const Repaint& repaint);
// The same inside the given area (screen coordinates).
void show_log_window(bool& open, const Log& log, const Palette& p, const Repaint& repaint, ImVec2 area_min,
                     ImVec2 area_max);
// Where a window of the given size at pos must go to lie inside the area; a
// window larger than the area keeps its top-left corner in it.
ImVec2 keep_inside(ImVec2 pos, ImVec2 size, ImVec2 area_min, ImVec2 area_max);
// The entries, or the empty text, in the current UI area.
void show_log_entries(const Log& log, const Palette& p);

}  // namespace velko::ui
