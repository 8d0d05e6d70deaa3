// Draws the Auto window at each step, and the Auto settings strip, with made-up
// data in a real window and saves a PNG of each, in both looks.
// Runs only when VELKO_GALLERY_DIR names the folder for the pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "app/frame.hpp"
#include "app/window.hpp"
#include "auto_support.hpp"
#include "platform/os.hpp"
#include "support/gallery.hpp"
#include "ui/auto/auto_window.hpp"
#include "ui/icons.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {
namespace {

using youtube::Privacy;

constexpr const char* kLink = "https://www.youtube.com/watch?v=abcDEF-_123";

struct Scene {
  std::string name;
  std::function<void(AutoScenario&)> set;
};

std::vector<Scene> scenes() {
  auto base = [](AutoScenario& a) {
    a = AutoScenario{};
    a.window_open = true;
    a.channel_title = "Мой канал";
  };
  return {
      {"auto-refused", [=](AutoScenario& a) {
         base(a);
         a.message = "Выберите видео для «Авто».";
       }},
      {"auto-exporting", [=](AutoScenario& a) {
         base(a);
         a.phase = AutoExporting{};
         a.progress = 0.42f;
       }},
      {"auto-uploading", [=](AutoScenario& a) {
         base(a);
         a.phase = AutoUploading{};
         a.step = 1;
         a.progress = 0.67f;
       }},
      {"auto-stopping", [=](AutoScenario& a) {
         base(a);
         a.phase = AutoUploading{};
         a.step = 1;
         a.progress = 0.67f;
         a.stop_requested = true;
       }},
      {"auto-upload-failed", [=](AutoScenario& a) {
         base(a);
         a.step = 1;
         a.message = "Подключите канал YouTube заново.";
       }},
      {"auto-opening-report", [=](AutoScenario& a) {
         base(a);
         a.phase = AutoOpeningReport{};
         a.step = 3;
         a.link = kLink;
         a.actual_privacy = Privacy::Unlisted;
       }},
      {"auto-done", [=](AutoScenario& a) {
         base(a);
         a.step = 4;
         a.link = kLink;
         a.actual_privacy = Privacy::Unlisted;
       }},
      {"auto-accepted-after-stop", [=](AutoScenario& a) {
         base(a);
         a.step = 2;
         a.link = kLink;
         a.actual_privacy = Privacy::Private;
         a.message = "YouTube успел принять ролик до остановки.";
       }},
      {"auto-report-failed", [=](AutoScenario& a) {
         base(a);
         a.step = 3;
         a.link = kLink;
         a.message = "Не удалось открыть форму репорта. Браузер не найден.";
         a.link_message = "Не удалось открыть ссылку. Браузер не найден.";
       }},
  };
}

class Gallery final : public velko::test::GalleryHooks {
 public:
  Gallery(app::MainWindow& window, Repaint repaint, std::string folder, velko::test::GalleryResult& result)
      : GalleryHooks(window, std::move(repaint), std::move(folder), result) {
    scenes_ = scenes();
    ctx_ = doubles_.context();
  }

 private:
  std::size_t scene_count() const override { return scenes_.size(); }
  std::string scene_name(std::size_t i) const override { return scenes_[i].name; }
  void draw(std::size_t scene, const Palette& p, bool first) override {
    if (first) scenes_[scene].set(auto_);
    // The settings strip as the main window shows it, under a stand-in title bar.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x, vp->Pos.y + pt(48)));
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, pt(12, 6));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, p[1].vec4());
    ImGui::Begin("velko-auto-settings", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
    show_auto_settings(auto_, "Мой канал", p);
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    show_auto_window(auto_, ctx_, p, queue_);
  }

  std::vector<Scene> scenes_;
  velko::test::AutoDoubles doubles_;
  AutoContext ctx_;
  AutoScenario auto_;
  exporting::ExportQueue queue_ = exporting::new_export_queue(Repaint());
};

TEST(AutoGallery, SavesAPictureOfEachStepInBothLooks) {
  velko::test::run_gallery(
      [](app::CreationContext& ctx, const std::string& folder, velko::test::GalleryResult& result) {
        return std::make_unique<Gallery>(ctx.window, ctx.repaint, folder, result);
      },
      static_cast<int>(scenes().size()) * 2);
}

}  // namespace
}  // namespace velko::ui
