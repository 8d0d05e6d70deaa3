#pragma once
// The Explorer-integration dialog, opened from the title bar: shows whether the
// Explorer verb is registered and current, and enables, disables, repairs or
// re-checks it. The registry work runs inside the frame of the click.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "explorer_menu/explorer_menu.hpp"
#include "ui/style.hpp"

namespace velko::ui {

inline constexpr const char* kExplorerDialogId = "velko-explorer-dialog";

// A state read from the registry, or the failure text of the read.
using ExplorerStateRead = std::variant<explorer_menu::IntegrationState, std::string>;

struct ExplorerDialog {
  bool open = false;
  std::optional<ExplorerStateRead> last_state;
  // The outcome of the last action; `message_failed` tells a failure from a success.
  std::optional<std::string> message;
  bool message_failed = false;
};

enum class ExplorerAction : std::uint8_t { CheckState = 0, Enable = 1, Disable = 2, Repair = 3, None = 255 };

// The registry work of the dialog: the real one, or a stand-in in tests.
struct ExplorerOps {
  std::function<Status()> enable;   // registers (Enable and Repair)
  std::function<Status()> disable;  // unregisters
  std::function<ExplorerStateRead()> read_state;
};
const ExplorerOps& real_explorer_ops();

// Flips the open flag; on opening, clears the message and reads the current state.
void toggle_explorer_dialog(ExplorerDialog& dialog, const ExplorerOps& ops = real_explorer_ops());
void refresh_explorer_state(ExplorerDialog& dialog, const ExplorerOps& ops);
// Success: the success text; failure: "Не удалось изменить интеграцию. {}".
void apply_explorer_result(ExplorerDialog& dialog, const Status& result, std::string_view success_text);
// Performs an action, then reads the state again.
void perform_explorer_action(ExplorerDialog& dialog, ExplorerAction action, const ExplorerOps& ops);

struct ExplorerButton {
  const char* label;
  ExplorerAction action;
  bool primary;
};
// The button row for the state last read, left to right.
std::vector<ExplorerButton> explorer_buttons(const std::optional<ExplorerStateRead>& state);

struct ExplorerBadge {
  int dot_colour;  // palette index
  const char* text;
  const char* explanation;
};
ExplorerBadge explorer_badge(explorer_menu::IntegrationState state);

// The text of the state block when no badge shows (nothing read yet, or a failed
// read) with its palette colour; nothing when a state is known.
struct StateLine {
  std::string text;
  int colour;
};
std::optional<StateLine> explorer_state_line(const std::optional<ExplorerStateRead>& state);

// The result line's lines: a longer message is cut short with "…" and shows
// whole as its hover text, so the buttons below it never move.
inline constexpr int kExplorerResultLines = 4;
// The message as the result line shows it in the section's width.
std::string explorer_result_text(std::string_view message);
// The height the result line keeps for itself, whatever it shows (toolkit pixels).
float explorer_result_height();

// The section's body; the action clicked in this frame, or None.
ExplorerAction show_explorer_panel(const ExplorerDialog& dialog, const Palette& palette);
// Draws the dialog while it is open and performs the action clicked in it.
void show_explorer_dialog(ExplorerDialog& dialog, const Palette& palette, const ExplorerOps& ops = real_explorer_ops());

}  // namespace velko::ui
