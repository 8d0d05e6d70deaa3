#pragma once
// The event log of this run, the notice list and the log window "Журнал Velko".
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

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
void show_log_window(bool& open, const Log& log, const Palette& p, const Repaint& repaint);
// The entries, or the empty text, in the current UI area.
void show_log_entries(const Log& log, const Palette& p);

}  // namespace velko::ui
