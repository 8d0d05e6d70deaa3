// Draws the export window's modes, the jobs panel and the preview area with
// made-up data in a real window and saves a PNG of each, in both looks.
// Runs only when VELKO_GALLERY_DIR names the folder for the pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/frame.hpp"
#include "app/window.hpp"
#include "platform/os.hpp"
#include "ui/export/export_jobs.hpp"
#include "ui/export/export_window.hpp"
#include "ui/icons.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"
#include "ui/workspace/drop_overlay.hpp"
#include "ui/workspace/workspace_status.hpp"
#include "support/gallery.hpp"

namespace velko::ui {
namespace {

using exporting::CodecChoice;
using exporting::JobStatus;
using platform::path_from_utf8;

// Every fake video shares the same container, codecs, frame rate and byte size. Only the name,
// duration, size in pixels and the join key's format name vary. The path sits under one fixed
// folder, so folder lines and drop lists show real-looking paths.
media::MediaInfo video(const std::string& name, std::optional<std::uint64_t> duration, std::string format,
                       std::uint32_t w = 1920, std::uint32_t h = 1080) {
  media::MediaInfo m;
  m.path = path_from_utf8("C:/Видео/Поездка/" + name);
  m.file_name = name;
  m.duration_ms = duration;
  m.frame_rate = 29.97;
  m.container = "MP4";
  m.video_codec = "h264";
  m.audio_codecs = {"aac"};
  m.size_bytes = 734003200;
  m.width = w;
  m.height = h;
  media::JoinKey key;
  key.format_name = std::move(format);
  m.join_key = key;
  return m;
}

// Builds a job for the jobs panel from its id, title, status variant and a small codec label
// value.
exporting::ExportJob job(std::uint64_t id, std::string title, JobStatus s, std::uint8_t label) {
  exporting::ExportJob j;
  j.id = id;
  j.title = std::move(title);
  j.status = std::move(s);
  j.codec_label = label;
  return j;
}

// One picture: a name given to the gallery hooks and a draw call that receives the current look's
// palette.
struct Scene {
  std::string name;
  std::function<void(const Palette&)> draw;
};

// Supplies the scenes to the shared gallery hooks. The base class asks for their count and names
// and calls draw with a scene index and palette.
class Gallery final : public test::GalleryHooks {
 public:
  Gallery(app::MainWindow& window, Repaint repaint, std::string folder, test::GalleryResult& result)
      : GalleryHooks(window, std::move(repaint), std::move(folder), result) {
    // The third video has no known duration and a different join format name, so
    // duration-dependent and join-related views show those cases.
    library_ = {video("Закат над морем.mp4", 1200000, "mp4"), video("Дорога в горы.mp4", 845500, "mp4"),
                video("Привал у реки с очень длинным названием файла.mkv", std::nullopt, "matroska")};
    // Runs after library_ is filled, because the scene lambdas read library_ through this when
    // they draw.
    build_scenes();
  }

 private:
  std::size_t scene_count() const override { return scenes_.size(); }
  std::string scene_name(std::size_t i) const override { return scenes_[i].name; }
  // Covers the whole main viewport with the palette's first color. The color push is undone after
  // End so later windows keep their styling. The unnamed bool is ignored.
  void draw(std::size_t scene, const Palette& p, bool) override {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, p[0].vec4());
    ImGui::Begin("velko-gallery", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    scenes_[scene].draw(p);
    ImGui::End();
    ImGui::PopStyleColor();
  }

  void export_window(const Palette& p, ExportWindowState& state, const ExportInputs& in) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The window is as wide as the export section plus 32 pt of side padding. It is centred
    // horizontally and inset 20 pt from the top, and its height leaves 20 pt at the bottom too.
    const ImVec2 size(pt(kExportSectionWidth) + pt(32), vp->Size.y - pt(40));
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + (vp->Size.x - size.x) * 0.5f, vp->Pos.y + pt(20)));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, p[1].vec4());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, pt(16, 16));
    ImGui::Begin("velko-export-settings", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    // Binds the window's close handling to state.open for the rest of this scope.
    ClosableScope closable(&state.open);
    ExportInputs with_height = in;
    // The available height can only be read after Begin, so a copy of the inputs is filled here
    // instead of by the caller.
    with_height.available_height = ImGui::GetContentRegionAvail().y;
    show_export_section(state, with_height);
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
  }

  void build_scenes() {
    scenes_.push_back({"export-segments", [this](const Palette& p) {
                         // Each scene's state is a function-local static. It is set up on the
                         // first draw and kept, so changes made while drawing carry over to later
                         // frames and to the other look.
                         static ExportWindowState s = [] {
                           ExportWindowState st;
                           st.segment_settings.codec = CodecChoice::H264;
                           st.segment_settings.name_template = "{name}_часть_{n}";
                           st.message = "Проверьте начало и конец каждого отрезка.";
                           return st;
                         }();
                         export_window(p, s, ExportInputs{p, 0, true, false, &library_[0], 3, library_, {}, true});
                       }});
    scenes_.push_back({"export-join", [this](const Palette& p) {
                         static ExportWindowState s = [this] {
                           ExportWindowState st;
                           st.mode = ExportMode::Join;
                           // After the list is filled, the paths are replaced to leave one video
                           // out and put the unknown-duration one first.
                           fill_join_list(st.join, library_);
                           // The second video left out, the third first.
                           st.join.paths = {library_[2].path, library_[0].path};
                           return st;
                         }();
                         export_window(p, s, ExportInputs{p, 0, true, true, &library_[0], 1, library_,
                                                          media::EncoderSet{true, false}, true});
                       }});
    scenes_.push_back({"export-split", [this](const Palette& p) {
                         static ExportWindowState s = [] {
                           ExportWindowState st;
                           st.mode = ExportMode::Split;
                           st.split.interval_text = "00:07:00.000";
                           return st;
                         }();
                         export_window(p, s, ExportInputs{p, 0, true, false, &library_[0], 1, library_, {}, false});
                       }});
    scenes_.push_back({"jobs-running-done", [this](const Palette& p) {
                         // Job lists are also statics built once, so the panel sees the same jobs
                         // in both looks.
                         static std::vector<exporting::ExportJob> jobs = [] {
                           std::vector<exporting::ExportJob> j;
                           j.push_back(job(1, "Закат над морем.mp4 · Отрезок 1",
                                           JobStatus::Done{path_from_utf8("C:/Видео/Поездка/Закат_cut_01.mp4")}, 0));
                           j.push_back(job(2, "Разделение · Дорога в горы.mp4",
                                           JobStatus::Running{0.42f, exporting::RemainingTime{125, 0}}, 1));
                           return j;
                         }();
                         workspace(p, jobs, nullptr);
                       }});
    scenes_.push_back({"jobs-failed-queued", [this](const Palette& p) {
                         static std::vector<exporting::ExportJob> jobs = [] {
                           std::vector<exporting::ExportJob> j;
                           j.push_back(job(5, "Дорога в горы.mp4", JobStatus::Queued{}, 0));
                           j.push_back(job(4, "Привал у реки.mkv · Отрезок 2",
                                           JobStatus::Failed{"Не удалось запустить FFmpeg. Файл не найден (os error 2)"},
                                           1));
                           return j;
                         }();
                         workspace(p, jobs, nullptr);
                       }});
    scenes_.push_back({"jobs-cancelled-cancelling", [this](const Palette& p) {
                         static std::vector<exporting::ExportJob> jobs = [] {
                           std::vector<exporting::ExportJob> j;
                           j.push_back(job(6, "Разделение · Закат над морем.mp4", JobStatus::Cancelling{}, 0));
                           j.push_back(job(3, "Склейка · Закат над морем.mp4", JobStatus::Cancelled{}, 2));
                           return j;
                         }();
                         workspace(p, jobs, nullptr);
                       }});
    // With no jobs and no media, workspace turns on its sample problems, so this scene shows
    // import progress, notices and failures.
    scenes_.push_back({"preview-empty", [this](const Palette& p) { workspace(p, {}, nullptr); }});
    scenes_.push_back({"preview-frame", [this](const Palette& p) { workspace(p, {}, &library_[0]); }});
    scenes_.push_back({"drop-overlay", [this](const Palette& p) {
                         // The workspace is drawn first so the overlay appears on top of it, as in
                         // the real window. The extra path outside the library checks that the
                         // overlay shows files not in the list as well.
                         workspace(p, {}, nullptr);
                         // The layer the window draws while these files hover over it.
                         show_drop_hover_overlay({library_[0].path, library_[1].path, library_[2].path,
                                                  path_from_utf8("C:/a.mp4")},
                                                 p);
                       }});
  }

  void workspace(const Palette& p, std::span<const exporting::ExportJob> jobs, const media::MediaInfo* media) {
    // These samples are built once and reused by every call. Each comes in a filled form and an
    // empty form.
    static const std::optional<std::string> notice = std::string("FFmpeg и FFprobe не найдены. Импорт и предпросмотр видео недоступны.");
    static const std::optional<std::string> no_notice;
    static const std::vector<std::string> notices = {"Не удалось сохранить настройки. Отказано в доступе (os error 5)"};
    static const std::vector<std::string> no_notices;
    static const ImportFailureList failures(std::vector<ImportFailure>{
        {path_from_utf8("C:/x/bad.mp4"), "bad.mp4", "Файл не похож на видео: нет видеопотока."}});
    static const ImportFailureList no_failures;
    // Only the scenes without jobs and media, preview-empty and drop-overlay, show problems. The
    // jobs and preview scenes stay free of them.
    const bool with_problems = jobs.empty() && !media;
    // A fresh player each call. It gets a texture and an audio notice only when media is given.
    PreviewPlayer player;
    if (media) {
      // The texture is made once, on the first media draw, and kept in frame_texture_ for later
      // frames and looks.
      if (!frame_texture_) {
        // A made-up frame: a diagonal gradient.
        const int w = 480, h = 270;
        std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // Four bytes per pixel, RGBA, row by row. Red rises from 40 at the left edge to about
            // 239 at the right, blue falls from 160 to about 61, green rises from 60 at the top to
            // about 209, and alpha is always 255.
            unsigned char* c = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            c[0] = static_cast<unsigned char>(40 + x * 200 / w);
            c[1] = static_cast<unsigned char>(60 + y * 150 / h);
            c[2] = static_cast<unsigned char>(160 - x * 100 / w);
            c[3] = 255;
          }
        frame_texture_ = opengl_texture_maker().create(px.data(), w, h);
      }
      // The stated size matches the 480x270 pixels uploaded above.
      player.texture = frame_texture_;
      player.texture_width = 480;
      player.texture_height = 270;
      player.audio_notice = "Не удалось открыть устройство звука. Нет устройства вывода";
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The status area fills the viewport, minus 16 pt on each side and 12 pt at the top and
    // bottom.
    const RectF region{ImVec2(vp->Pos.x + pt(16), vp->Pos.y + pt(12)),
                       ImVec2(vp->Pos.x + vp->Size.x - pt(16), vp->Pos.y + vp->Size.y - pt(12))};
    const WorkspaceStatusInputs in{region,
                                   with_problems ? ImportProgress{true, 5, 2} : ImportProgress{},
                                   with_problems ? ProblemList{notice, notices, failures}
                                                 : ProblemList{no_notice, no_notices, no_failures},
                                   jobs,
                                   p,
                                   media,
                                   player};
    show_workspace_status(in);
  }

  media::MediaList library_;
  std::vector<Scene> scenes_;
  // Null until the first scene with media is drawn.
  ImTextureID frame_texture_ = nullptr;
};

TEST(Gallery, SavesAPictureOfEachViewInBothLooks) {
  // The factory builds a Gallery from the creation context's window and repaint hook, plus the
  // folder and result from run_gallery.
  test::run_gallery(
      [](app::CreationContext& ctx, const std::string& folder, test::GalleryResult& result) {
        return std::make_unique<Gallery>(ctx.window, ctx.repaint, folder, result);
      },
      18);
}

}  // namespace
}  // namespace velko::ui
