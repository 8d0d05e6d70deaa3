#include "ui/explorer/explorer_dialog.hpp"

namespace velko::ui {

void toggle_explorer_dialog(ExplorerDialog& dialog) {
  dialog.open = !dialog.open;
  if (dialog.open) dialog.message.reset();
}

}  // namespace velko::ui
