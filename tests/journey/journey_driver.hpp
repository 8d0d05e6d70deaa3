#pragma once
// The journey's steps over the whole-window driver: the real window and App,
// synthetic SDL input, widgets found through the frame's accessible
// descriptions. The import worker, the encoder probe, the player and the export
// jobs are the real ones with the test ffmpeg; only the pickers and the shell
// answer for the desktop. A wait that runs past its cap throws, so that the
// journey stops at the step that did not happen.
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "journey_support.hpp"
#include "ui/widgets.hpp"

namespace velko::test {
class UiDriver;
class Watchdog;
}

namespace velko::journey {

struct DriverOptions {
  std::shared_ptr<AnsweringDialogs::Shared> dialogs = std::make_shared<AnsweringDialogs::Shared>();
  std::shared_ptr<RecordingShell::Shared> shell = std::make_shared<RecordingShell::Shared>();
  fs::path settings_dir;
  // The App's ffmpeg; empty: the test ffmpeg. ffprobe is always the test one.
  fs::path ffmpeg;
};

class Driver {
 public:
  explicit Driver(const DriverOptions& options);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  app::App& app();

  // Runs frames until `done` holds. Past the cap it throws, so that the journey
  // stops at once with what it waited for instead of failing step after step.
  void until(const std::string& what, const std::function<bool()>& done,
             std::chrono::seconds cap = std::chrono::seconds(30));

  // Widgets of the last frame.
  const ui::AccessNode* node(ui::AccessRole role, std::string_view label) const;
  const ui::AccessNode* node_containing(ui::AccessRole role, std::string_view part) const;
  std::size_t count(ui::AccessRole role, std::string_view label) const;

  // Waits for the widget, enabled, then presses and releases the primary button on it.
  void click(ui::AccessRole role, std::string_view label);
  // Clicks the field, selects its text, types the new one and presses Enter.
  void type(ui::AccessRole role, std::string_view label, std::string_view text);
  // The files arrive with the next frame, as the window reports a drop.
  void drop(std::vector<fs::path> paths);
  // Closes the window: the exit hook runs and the App goes.
  void close();
  // With VELKO_JOURNEY_SHOTS naming a folder, saves the window as
  // "{name}-{theme}.png" there (VELKO_JOURNEY_THEME=light for the light look).
  void shot(const std::string& name);

 private:
  // One painted frame.
  void frame();
  ImVec2 wait_for(ui::AccessRole role, std::string_view label);

  // The step under way, for a blocked call to be named by.
  void step(std::string what, std::chrono::seconds limit);

  std::string step_;
  std::unique_ptr<test::Watchdog> guard_;  // outlives the window
  std::unique_ptr<test::UiDriver> ui_;
};

}  // namespace velko::journey
