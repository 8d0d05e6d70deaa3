#include "journey_driver.hpp"

#include <imgui.h>

#include <stdexcept>
#include <thread>

#include "app/window.hpp"
#include "media/player.hpp"
#include "ui/icons.hpp"
#include "ui/style.hpp"

namespace velko::journey {

namespace {

class NoTextures final : public media::TextureSink {
 public:
  media::TextureHandle create(std::string_view, std::size_t, std::size_t, std::span<const std::uint8_t>) override {
    return ++made_;
  }
  void replace(media::TextureHandle, std::size_t, std::size_t, std::span<const std::uint8_t>) override {}
  void release(media::TextureHandle) override {}

 private:
  media::TextureHandle made_ = 0;
};

ImVec2 centre(const ui::AccessNode& n) { return ImVec2((n.min.x + n.max.x) * 0.5f, (n.min.y + n.max.y) * 0.5f); }

}  // namespace

class Driver::Window final : public app::MainWindow {
 public:
  std::optional<bool> maximized() const override { return false; }
  void minimize() override {}
  void set_maximized(bool) override {}
  void close() override { close_requested = true; }
  void bring_to_front() override {}
  void hide() override {}
  SDL_Window* native() const override { return nullptr; }
  bool close_requested = false;
};

Driver::Driver(const DriverOptions& options) : window_(std::make_unique<Window>()) {
  ctx_ = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing is stored through the toolkit
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(static_cast<float>(app::kWindowWidthPt), static_cast<float>(app::kWindowHeightPt));
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ui::set_pixels_per_point(1.0f);
  ui::install_font_faces(ui::FontFaces{});
  ui::TextureMaker maker;
  maker.create = [](const unsigned char*, int, int) { return reinterpret_cast<ImTextureID>(std::intptr_t{1}); };
  maker.destroy = [](ImTextureID) {};
  ui::install_icon_loader(std::move(maker));
  repaint_ = Repaint([] {});

  app::AppDeps deps = app::AppDeps::system();
  deps.install_toolkit_resources = [] {};
  deps.find_tools = [] { return std::optional<media::Tools>(test_tools()); };
  deps.settings_dir = [dir = options.settings_dir]() -> Result<fs::path> { return dir; };
  deps.load_google_client = [] { return std::shared_ptr<const youtube::GoogleClient>(); };
  deps.textures = std::make_shared<NoTextures>();
  deps.file_dialogs = [s = options.dialogs]() -> std::unique_ptr<platform::FileDialogs> {
    return std::make_unique<AnsweringDialogs>(s);
  };
  deps.shell_opener = [s = options.shell]() -> std::unique_ptr<platform::ShellOpener> {
    return std::make_unique<RecordingShell>(s);
  };
  deps.install_drop_target = nullptr;  // drops come with the frame
  app::CreationContext cc{*window_, repaint_};
  app_ = std::make_unique<app::App>(cc, nullptr, std::nullopt, std::move(deps));
  last_frame_ = std::chrono::steady_clock::now();
}

Driver::~Driver() {
  close();
  ui::install_icon_loader(ui::TextureMaker{});
  ui::clear_icon_cache();
  ImGui::DestroyContext(ctx_);
}

void Driver::frame() {
  if (closed_) throw std::runtime_error("the window is closed");
  ImGuiIO& io = ImGui::GetIO();
  const auto now = std::chrono::steady_clock::now();
  io.DeltaTime = std::max(std::chrono::duration<float>(now - last_frame_).count(), 1.0f / 1000.0f);
  last_frame_ = now;
  app::Frame f{*window_, repaint_, std::move(dropped_)};
  dropped_.clear();
  for (int pass = 0;; ++pass) {
    ImGui::NewFrame();
    ui::access_begin_frame();
    f.discard_requested = false;
    app_->logic(f);
    app_->ui(f);
    if (!f.discard_requested || pass >= 1) break;
    ImGui::EndFrame();
    f.dropped_files.clear();
  }
  ImGui::Render();
  nodes_ = ui::access_nodes();
  if (window_->close_requested) close();
}

void Driver::until(const std::string& what, const std::function<bool()>& done, std::chrono::seconds cap) {
  const auto end = std::chrono::steady_clock::now() + cap;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      std::string seen;
      for (const auto& n : nodes_) seen += "\n  " + n.label + (n.enabled ? "" : " (disabled)");
      throw std::runtime_error("waited in vain for " + what + "; the last frame showed:" + seen);
    }
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
}

const ui::AccessNode* Driver::node(ui::AccessRole role, std::string_view label) const {
  for (const auto& n : nodes_)
    if (n.role == role && n.label == label) return &n;
  return nullptr;
}

const ui::AccessNode* Driver::node_containing(ui::AccessRole role, std::string_view part) const {
  for (const auto& n : nodes_)
    if (n.role == role && n.label.find(part) != std::string::npos) return &n;
  return nullptr;
}

std::size_t Driver::count(ui::AccessRole role, std::string_view label) const {
  std::size_t k = 0;
  for (const auto& n : nodes_) k += n.role == role && n.label == label;
  return k;
}

const ui::AccessNode& Driver::wait_for(ui::AccessRole role, std::string_view label) {
  until(std::string("«") + std::string(label) + "» shown and enabled", [&] {
    const ui::AccessNode* n = node(role, label);
    return n && n->enabled;
  });
  return *node(role, label);
}

void Driver::click(ui::AccessRole role, std::string_view label) {
  const ImVec2 at = centre(wait_for(role, label));
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(at.x, at.y);
  frame();
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
  frame();
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
  frame();
  // Away from the widget, so that no tooltip covers what comes next.
  io.AddMousePosEvent(1.0f, io.DisplaySize.y - 1.0f);
  frame();
}

void Driver::key(int imgui_key) {
  ImGuiIO& io = ImGui::GetIO();
  io.AddKeyEvent(static_cast<ImGuiKey>(imgui_key), true);
  frame();
  io.AddKeyEvent(static_cast<ImGuiKey>(imgui_key), false);
  frame();
}

void Driver::type(ui::AccessRole role, std::string_view label, std::string_view text) {
  const ImVec2 at = centre(wait_for(role, label));
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(at.x, at.y);
  frame();
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
  frame();
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
  frame();
  io.AddKeyEvent(ImGuiMod_Ctrl, true);
  io.AddKeyEvent(ImGuiKey_A, true);
  frame();
  io.AddKeyEvent(ImGuiKey_A, false);
  io.AddKeyEvent(ImGuiMod_Ctrl, false);
  frame();
  io.AddInputCharactersUTF8(std::string(text).c_str());
  frame();
  key(ImGuiKey_Enter);
  io.AddMousePosEvent(1.0f, io.DisplaySize.y - 1.0f);
  frame();
}

void Driver::drop(std::vector<fs::path> paths) {
  for (auto& p : paths) dropped_.push_back(std::move(p));
  frame();
}

void Driver::close() {
  if (closed_ || !app_) return;
  closed_ = true;
  app_->on_exit();
  app_.reset();
}

}  // namespace velko::journey
