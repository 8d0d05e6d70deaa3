#include "journey_driver.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "platform/os.hpp"
#include "support/gallery.hpp"
#include "support/gate.hpp"
#include "support/ui_driver.hpp"

namespace velko::journey {

namespace {
// Beyond a wait's own cap: the frame in flight and the throw.
constexpr auto kGrace = std::chrono::seconds(60);
// One input with the frames it settles over, or the window opened or closed.
constexpr auto kStepLimit = std::chrono::seconds(120);
}  // namespace

Driver::Driver(const DriverOptions& options)
    : guard_(std::make_unique<test::Watchdog>(kStepLimit, "opening the window")) {
  step("opening the window", kStepLimit);
  app::AppDeps deps = app::AppDeps::system();
  deps.find_tools = [ffmpeg = options.ffmpeg] {
    media::Tools tools = test_tools();
    if (!ffmpeg.empty()) tools.ffmpeg = ffmpeg;
    return std::optional<media::Tools>(tools);
  };
  deps.settings_dir = [dir = options.settings_dir]() -> Result<fs::path> { return dir; };
  deps.load_google_client = [] { return std::shared_ptr<const youtube::GoogleClient>(); };
  deps.file_dialogs = [s = options.dialogs]() -> std::unique_ptr<platform::FileDialogs> {
    return std::make_unique<AnsweringDialogs>(s);
  };
  deps.shell_opener = [s = options.shell]() -> std::unique_ptr<platform::ShellOpener> {
    return std::make_unique<RecordingShell>(s);
  };
  ui_ = std::make_unique<test::UiDriver>(std::move(deps));
  if (!ui_->ok()) throw std::runtime_error("the window did not open: " + ui_->error());
}

Driver::~Driver() { close(); }

app::App& Driver::app() { return ui_->app(); }

void Driver::frame() {
  if (!ui_->frame()) throw std::runtime_error("the window closed");
}

void Driver::until(const std::string& what, const std::function<bool()>& done, std::chrono::seconds cap) {
  step(what, cap + kGrace);
  const auto end = std::chrono::steady_clock::now() + cap;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      // Said now: the exception reaches the log only after the window's teardown.
      std::fprintf(stderr, "waited in vain for %s\n", what.c_str());
      std::fflush(stderr);
      throw std::runtime_error("waited in vain for " + what + "; the last frame showed:\n" + ui_->describe());
    }
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  // What made it hold wakes the program, which then paints until it settles.
  ui_->settle();
}

const ui::AccessNode* Driver::node(ui::AccessRole role, std::string_view label) const {
  for (const auto& n : ui_->nodes())
    if (n.role == role && n.label == label) return &n;
  return nullptr;
}

const ui::AccessNode* Driver::node_containing(ui::AccessRole role, std::string_view part) const {
  for (const auto& n : ui_->nodes())
    if (n.role == role && n.label.find(part) != std::string::npos) return &n;
  return nullptr;
}

std::size_t Driver::count(ui::AccessRole role, std::string_view label) const {
  std::size_t k = 0;
  for (const auto& n : ui_->nodes()) k += n.role == role && n.label == label;
  return k;
}

ImVec2 Driver::wait_for(ui::AccessRole role, std::string_view label) {
  until(std::string("«") + std::string(label) + "» shown and enabled", [&] {
    const ui::AccessNode* n = node(role, label);
    return n && n->enabled;
  });
  return test::centre(*node(role, label));
}

void Driver::click(ui::AccessRole role, std::string_view label) {
  const ImVec2 at = wait_for(role, label);
  step("the click on «" + std::string(label) + "»", kStepLimit);
  ui_->click_at(at);
  // Away from the widget, so that no tooltip covers what comes next.
  ui_->move_to(ImVec2(2, 2));
}

void Driver::type(ui::AccessRole role, std::string_view label, std::string_view text) {
  const ImVec2 at = wait_for(role, label);
  step("typing into «" + std::string(label) + "»", kStepLimit);
  ui_->click_at(at);
  ui_->key(SDLK_a, KMOD_CTRL);
  // SDL carries at most 31 bytes of text an event; cut between characters.
  while (!text.empty()) {
    std::size_t n = std::min<std::size_t>(text.size(), 24);
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    ui_->type_text(text.substr(0, n));
    text.remove_prefix(n);
  }
  ui_->key(SDLK_RETURN);
  ui_->move_to(ImVec2(2, 2));
}

void Driver::drop(std::vector<fs::path> paths) {
  step("the drop", kStepLimit);
  ui_->drop_files(paths);
}

void Driver::close() {
  if (!ui_) return;
  // Also after a step that failed: its jobs are cancelled and awaited.
  guard_->arm(kStepLimit, "closing the window after " + step_);
  ui_.reset();
}

void Driver::step(std::string what, std::chrono::seconds limit) {
  step_ = what;
  guard_->arm(limit, std::move(what));
}

void Driver::shot(const std::string& name) {
  const auto dir = platform::env_var("VELKO_JOURNEY_SHOTS");
  if (!dir || dir->empty()) return;
  const auto theme = platform::env_var("VELKO_JOURNEY_THEME");
  const std::string suffix = theme && platform::from_os(*theme) == "light" ? "-light" : "-dark";
  // The picture is read from frames painted for it, as before a swap.
  frame();
  frame();
  const std::string path = platform::path_to_utf8(fs::path(*dir) / platform::path_from_utf8(name + suffix + ".png"));
  if (!test::save_window_png(ui_->window(), path)) ADD_FAILURE() << "could not save " << path;
}

}  // namespace velko::journey
