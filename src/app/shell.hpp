#pragma once
// The application shell: the main window's title bar, theme and settings, the event
// log with its window and the notice list. The application object grows from it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/frame.hpp"
#include "settings/settings.hpp"
#include "ui/explorer/explorer_dialog.hpp"
#include "ui/log.hpp"
#include "ui/style.hpp"
#include "ui/title_bar.hpp"

namespace velko::app {

class Shell : public FrameHooks {
 public:
  // Installs the icon loader and the fonts, loads the settings and applies the theme.
  explicit Shell(const Repaint& repaint);

  void logic(Frame& frame) override;
  void ui(Frame& frame) override;
  ImVec4 clear_color() const override { return palette_.background.vec4(); }

  // The theme switch of the title bar: flips the theme, applies it and saves the settings.
  void toggle_theme();

  const ui::Log& log() const { return log_; }
  bool log_window_open() const { return log_window_open_; }

 private:
  void show_central_area();

  Repaint repaint_;
  settings::Settings settings_;
  ui::Palette palette_;
  bool light_theme_ = false;
  ui::Log log_;
  std::vector<std::string> notices_;
  std::optional<std::string> startup_notice_;
  bool log_window_open_ = false;
  ui::ExplorerDialog explorer_;
};

// The app-creator of the start-up code: installs the window frame, then builds the shell.
Result<std::unique_ptr<FrameHooks>> create_shell(CreationContext& ctx);

}  // namespace velko::app
