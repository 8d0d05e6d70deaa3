#pragma once
// The Explorer-integration dialog, opened from the title bar.
#include <optional>
#include <string>

namespace velko::ui {

struct ExplorerDialog {
  bool open = false;
  std::optional<std::string> message;
};

// Flips the open flag; on opening, clears the message and reads the current state.
void toggle_explorer_dialog(ExplorerDialog& dialog);

}  // namespace velko::ui
