// Real frames of the status area and the preview area, driven by synthetic input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os.hpp"
#include "ui/ui_fixture.hpp"
#include "ui/workspace/workspace_status.hpp"

namespace velko::ui {
namespace {

using exporting::JobStatus;

class StatusFrames : public test::UiTest {
 protected:
  const AccessNode* find(std::string_view label) {
    for (const auto& n : access_nodes())
      if (n.label == label) return &n;
    return nullptr;
  }
  ImVec2 centre_of(std::string_view label) {
    const AccessNode* n = find(label);
    EXPECT_NE(n, nullptr) << label;
    return n ? ImVec2((n->min.x + n->max.x) / 2, (n->min.y + n->max.y) / 2) : ImVec2(-1, -1);
  }

  std::optional<std::string> startup;
  std::vector<std::string> notices;
  ImportFailureList failures;
  ImportProgress import;
  std::vector<exporting::ExportJob> jobs;
  const media::MediaInfo* media = nullptr;
  PreviewPlayer player;
  WorkspaceStatusResult result;
  bool hidden = false;
  std::optional<media::PlayerAction> player_action;
  std::optional<ExportAction> jobs_action;
  StatusAreaMemory memory;

  std::function<void()> area(RectF region = RectF{ImVec2(20, 20), ImVec2(820, 620)}) {
    return [this, region] {
      const WorkspaceStatusInputs in{region, import, ProblemList{startup, notices, failures}, jobs,
                                     Palette::for_theme(settings::Theme::Dark), media, player, &memory};
      result = show_workspace_status(in);
      if (result.hide_problems) hidden = true;
      if (result.player_action) player_action = result.player_action;
      if (result.export_action) jobs_action = result.export_action;
    };
  }
};

TEST_F(StatusFrames, EmptyStateButtonAsksForTheAddVideoDialog) {
  const auto body = area();
  frame(body);
  ASSERT_TRUE(find("Выбрать видео"));
  // Nothing to report: no status area, only the empty state.
  EXPECT_FALSE(find("Проблемы с файлами и настройками"));
  click_at(centre_of("Выбрать видео"), body);
  ASSERT_TRUE(player_action);
  EXPECT_EQ(player_action->kind, media::PlayerAction::Kind::OpenAddVideo);
}

TEST_F(StatusFrames, HideReturnsTheFlagForTheApp) {
  startup = "FFmpeg и FFprobe не найдены. Импорт и предпросмотр видео недоступны.";
  failures.record(platform::path_from_utf8("/v/bad.mp4"), "bad.mp4", "Файл не похож на видео.");
  const auto body = area();
  frame(body);
  EXPECT_TRUE(find("Проблемы с файлами и настройками"));
  EXPECT_TRUE(find("bad.mp4 — Файл не похож на видео."));
  EXPECT_TRUE(find(*startup));
  click_at(centre_of("Скрыть"), body);
  EXPECT_TRUE(hidden);
}

TEST_F(StatusFrames, ImportProgressAndTheJobsPanelShowInTheStatusArea) {
  import = ImportProgress{true, 3, 1};
  jobs.push_back(exporting::ExportJob{});
  jobs.back().id = 7;
  jobs.back().title = "clip";
  jobs.back().status = JobStatus::Running{0.3f, std::nullopt};
  const auto body = area();
  // The blocks' area takes its height over a few frames.
  for (int i = 0; i < 3; ++i) frame(body);
  EXPECT_TRUE(find("Импорт видео: 1 из 3"));
  EXPECT_TRUE(find("Задания · 1 · выполняется"));
  click_at(centre_of("Отменить задание"), body);
  // The jobs panel's action comes back through the status area.
  ASSERT_TRUE(jobs_action);
  EXPECT_EQ(std::get<export_action::CancelJob>(*jobs_action).job_id, 7u);
}

TEST_F(StatusFrames, ALongProblemListStopsAtAThirdOfTheRegion) {
  for (int i = 0; i < 40; ++i) notices.push_back("Ошибка номер " + std::to_string(i));
  const RectF region{ImVec2(0, 0), ImVec2(600, 600)};
  const auto body = area(region);
  frame(body);
  frame(body);
  ImGuiWindow* status = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(w->Name).find("velko-workspace-status") != std::string_view::npos) status = w;
  ASSERT_NE(status, nullptr);
  EXPECT_LE(status->Size.y, 200.0f + 0.5f);
  EXPECT_GT(status->ScrollMax.y, 0.0f);
}

TEST_F(StatusFrames, SpinnerUntilTheFirstFrameUnlessThePlayerFailed) {
  media::MediaInfo m;
  m.file_name = "clip.mp4";
  m.container = "MP4";
  m.video_codec = "h264";
  m.width = 1920;
  m.height = 1080;
  media = &m;
  const auto body = area();
  (void)take_timed_frame_request();
  frame(body);
  EXPECT_TRUE(find("Загрузка кадра"));
  EXPECT_TRUE(preview_loading(media, player));
  // It keeps turning while nothing else happens: it asks for timed frames.
  EXPECT_TRUE(take_timed_frame_request());
  // The header names the video and carries its summary.
  EXPECT_TRUE(find("clip.mp4"));
  EXPECT_TRUE(find(preview_info_line(m)));
  player.error = "Не удалось запустить FFmpeg.";
  EXPECT_FALSE(preview_loading(media, player));
  frame(body);
  EXPECT_FALSE(find("Загрузка кадра"));
  EXPECT_FALSE(take_timed_frame_request());
  EXPECT_TRUE(find("Не удалось запустить FFmpeg."));
}


TEST_F(StatusFrames, ThePreviewStaysInTheRegionBelowTheStatusArea) {
  media::MediaInfo m;
  m.file_name = "clip.mp4";
  m.container = "MP4";
  media = &m;
  exporting::ExportJob j;
  j.id = 1;
  j.title = "clip.mp4 · Отрезок 1";
  j.status = JobStatus::Queued{};
  jobs.push_back(j);
  // The region begins right of the host window's own left edge.
  const RectF region{ImVec2(120, 20), ImVec2(820, 620)};
  const auto body = area(region);
  // The nested areas take their heights over a few frames.
  for (int i = 0; i < 4; ++i) frame(body);
  const AccessNode* name = find("clip.mp4");
  const AccessNode* job = find("clip.mp4 · Отрезок 1");
  ASSERT_TRUE(name && job);
  EXPECT_GT(name->min.y, job->max.y) << "the preview comes below the jobs";
  EXPECT_GE(name->min.x, region.min.x);
  EXPECT_NEAR(name->min.x, job->min.x - 8.0f, 8.0f) << "both start at the region's left edge";
}

exporting::ExportJob job(std::uint64_t id, exporting::JobStatus status) {
  exporting::ExportJob j;
  j.id = id;
  j.title = "clip.mp4 · Отрезок " + std::to_string(id);
  j.status = std::move(status);
  return j;
}

// Shown whole: inside the visible part of the window it is drawn in.
bool whole_in_view(const AccessNode& n) {
  const ImRect r(n.min, n.max);
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::string_view(w->Name).find("velko-export-jobs-list") != std::string_view::npos)
      return w->InnerClipRect.Contains(r);
  return false;
}

// While the pointer rests on a job's cancel button, whatever comes or grows
// above it (the import block, problem lines, a newer job, a newer job's
// failure) leaves the button where it is and whole, and the click cancels
// that job. Once the pointer leaves, the blocks come above the jobs in order.
TEST_F(StatusFrames, TheJobUnderARestingPointerStaysWhateverComesAbove) {
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"an import starts", [&] { import = ImportProgress{true, 1, 0}; }},
      {"its file fails", [&] {
         import = ImportProgress{};
         failures.record(platform::path_from_utf8("/v/text.mp4"), "text.mp4", "Файл не похож на видео.");
       }},
      {"more problem lines", [&] {
         for (int i = 0; i < 12; ++i) notices.push_back("Проводник не открыл папку результата. Код " + std::to_string(i));
       }},
      {"a newer job", [&] { jobs.push_back(job(8, JobStatus::Queued{})); }},
      {"the newer job fails", [&] {
         jobs.back().status = JobStatus::Failed{"Не удалось запустить FFmpeg. Файл не найден, длинная причина, "
                                                "которая переносится на вторую строку карточки задания."};
       }},
      {"the newer job is retried", [&] { jobs.back().status = JobStatus::Running{0.1f, std::nullopt}; }},
      {"another import", [&] { import = ImportProgress{true, 3, 1}; }},
  };
  // Settled first with a notice above, so the blocks have a height of their own.
  for (const bool blocks_before : {false, true}) {
    SCOPED_TRACE(blocks_before ? "with blocks above" : "with nothing above");
    import = ImportProgress{};
    notices.clear();
    failures.clear();
    jobs.clear();
    jobs_action.reset();
    if (blocks_before) startup = "FFmpeg и FFprobe не найдены.";
    else startup.reset();
    jobs.push_back(job(7, JobStatus::Running{0.3f, std::nullopt}));
    const auto body = area();
    ImGui::GetIO().AddMousePosEvent(5, 610);
    for (int i = 0; i < 4; ++i) frame(body);
    const AccessNode* cancel = find("Отменить задание");
    ASSERT_NE(cancel, nullptr);
    const AccessNode aimed = *cancel;
    ASSERT_TRUE(whole_in_view(aimed));
    hover_at(centre_of("Отменить задание"), body, 3);
    for (const Step& step : steps) {
      step.change();
      for (int i = 0; i < 3; ++i) {
        frame(body);
        const AccessNode* now = nullptr;
        for (const auto& n : access_nodes())
          if (n.label == "Отменить задание" && n.min.y <= aimed.max.y && n.max.y >= aimed.min.y) now = &n;
        ASSERT_NE(now, nullptr) << step.what;
        EXPECT_EQ(now->min.x, aimed.min.x) << step.what;
        EXPECT_EQ(now->min.y, aimed.min.y) << step.what;
        EXPECT_TRUE(whole_in_view(*now)) << step.what;
      }
    }
    click_at(ImVec2((aimed.min.x + aimed.max.x) / 2, (aimed.min.y + aimed.max.y) / 2), body);
    ASSERT_TRUE(jobs_action);
    EXPECT_EQ(std::get<export_action::CancelJob>(*jobs_action).job_id, 7u);
    EXPECT_FALSE(hidden);

    // The pointer leaves: the blocks show above the jobs, in their order.
    hover_at(ImVec2(5, 610), body, 4);
    const AccessNode* importing = find("Импорт видео: 1 из 3");
    const AccessNode* problems = find("Проблемы с файлами и настройками");
    const AccessNode* header = nullptr;
    for (const auto& n : access_nodes())
      if (n.label.rfind("Задания · 2", 0) == 0) header = &n;
    ASSERT_TRUE(importing && problems && header);
    EXPECT_LT(importing->max.y, problems->min.y);
    EXPECT_LT(problems->max.y, header->min.y);
  }
}

// However long the problem list, the jobs panel below it shows whole, and the
// status area keeps to a third of the region.
TEST_F(StatusFrames, ALongProblemListLeavesTheJobsWhole) {
  for (int i = 0; i < 40; ++i) notices.push_back("Ошибка номер " + std::to_string(i));
  jobs.push_back(job(1, JobStatus::Running{0.5f, std::nullopt}));
  jobs.push_back(job(2, JobStatus::Running{0.2f, std::nullopt}));
  const RectF region{ImVec2(0, 0), ImVec2(600, 600)};
  const auto body = area(region);
  ImGui::GetIO().AddMousePosEvent(5, 590);
  for (int i = 0; i < 4; ++i) frame(body);
  const auto cancels = [&] {
    std::vector<AccessNode> out;
    for (const auto& n : access_nodes())
      if (n.label == "Отменить задание") out.push_back(n);
    return out;
  };
  ASSERT_EQ(cancels().size(), 2u);
  for (const AccessNode& c : cancels()) EXPECT_TRUE(whole_in_view(c)) << c.min.y;
  for (const AccessNode& c : cancels()) EXPECT_LE(c.max.y, 200.0f);
  const AccessNode* first = find("Ошибка номер 0");
  ASSERT_TRUE(first);
  EXPECT_LT(first->max.y, cancels()[0].min.y) << "the blocks come first";
}

// Shown whole: inside the visible part of the child area with this id, and
// so of the areas around it.
bool whole_in_area(std::string_view area, const AccessNode& n) {
  const ImRect r(n.min, n.max);
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    const std::string_view name(w->Name);
    const std::size_t slash = name.rfind('/');
    const std::string_view own = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (w->Active && own.rfind(std::string(area) + "_", 0) == 0) return r.GetHeight() > 0 && w->InnerClipRect.Contains(r);
  }
  return false;
}

// The central region beside the editing dock at the window's three sizes ×
// jobs listed × the blocks shown × the kind of the newest problem line (a
// notice or a failure, after older ones of both kinds): the import line and
// the newest problem line show whole without scrolling,
// with "Скрыть", beside a whole running job and its cancel button; in the
// smallest window the newest line and a job still show whole. No part of the
// status area reaches below the region.
TEST_F(StatusFrames, TheImportLineTheNewestProblemAndAJobShowWholeAtEverySize) {
  struct Size {
    const char* what;
    RectF region;
    bool smallest;
  };
  enum class Blocks { Import, Problems, Both };
  for (const Size& size : {Size{"1040 × 700", RectF{ImVec2(208, 60), ImVec2(1032, 460)}, false},
                           Size{"800 × 600", RectF{ImVec2(208, 60), ImVec2(792, 318)}, false},
                           Size{"560 × 500", RectF{ImVec2(208, 60), ImVec2(552, 158)}, true}}) {
    for (int job_count = 0; job_count <= 3; ++job_count) {
      for (const auto& [blocks, newest_failure] :
           {std::pair{Blocks::Import, false}, std::pair{Blocks::Problems, false}, std::pair{Blocks::Problems, true},
            std::pair{Blocks::Both, false}, std::pair{Blocks::Both, true}}) {
        const bool importing = blocks != Blocks::Problems, problems = blocks != Blocks::Import;
        SCOPED_TRACE(std::string(size.what) + ", jobs: " + std::to_string(job_count) +
                     (importing ? ", import" : "") +
                     (problems ? (newest_failure ? ", problems, a failure last" : ", problems, a notice last") : ""));
        const std::string newest = newest_failure
                                       ? "text.mp4 — Не удалось распознать видео. Проверьте формат и целостность файла."
                                       : "Не удалось открыть файл из Проводника.";
        ImGuiContext* fresh = ImGui::CreateContext(ImGui::GetIO().Fonts);
        ImGuiContext* old = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(fresh);
        ImGui::GetIO().DisplaySize = ImVec2(1280, 800);
        ImGui::GetIO().IniFilename = nullptr;
        memory = StatusAreaMemory{};
        jobs.clear();
        notices.clear();
        failures.clear();
        for (int k = 0; k < job_count; ++k) jobs.push_back(job(k + 1, JobStatus::Running{0.4f, std::nullopt}));
        import = importing ? ImportProgress{true, 3, 1} : ImportProgress{};
        const auto body = area(size.region);
        ImGui::GetIO().AddMousePosEvent(5, 790);
        if (problems) {
          // Older lines of both kinds first, then the newest one.
          for (int i = 0; i < 3; ++i) {
            notices.push_back("Проводник не открыл папку результата. Код " + std::to_string(i));
            failures.record(platform::path_from_utf8("/v/" + std::to_string(i) + ".mp4"), std::to_string(i) + ".mp4",
                            "Не удалось распознать видео. Проверьте формат и целостность файла.");
          }
          for (int i = 0; i < 3; ++i) frame(body);
          if (newest_failure)
            failures.record(platform::path_from_utf8("/v/text.mp4"), "text.mp4",
                            "Не удалось распознать видео. Проверьте формат и целостность файла.");
          else
            notices.push_back(newest);
        }
        for (int i = 0; i < 6; ++i) frame(body);

        // In a function of its own: a failed assertion ends it, not the table.
        [&] {
          if (importing && !size.smallest) {
            const AccessNode* line = find("Импорт видео: 1 из 3");
            ASSERT_TRUE(line);
            EXPECT_TRUE(whole_in_area("velko-status-blocks", *line)) << "the import line is cut";
          }
          if (problems) {
            const AccessNode* line = find(newest);
            ASSERT_TRUE(line);
            EXPECT_TRUE(whole_in_area("velko-workspace-status", *line)) << "the newest problem line is cut";
            if (!size.smallest) {
              const AccessNode* hide = find("Скрыть");
              ASSERT_TRUE(hide);
              EXPECT_TRUE(whole_in_area("velko-status-blocks", *hide)) << "\"Скрыть\" is cut";
            }
          }
          if (job_count > 0) {
            bool whole = false;
            for (const auto& n : access_nodes())
              if (n.label == "Отменить задание" && whole_in_area("velko-export-jobs-list", n)) whole = true;
            EXPECT_TRUE(whole) << "no job shows whole";
          }
          for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            const std::string_view name(w->Name);
            if (w->Active && (name.find("velko-status-blocks") != std::string_view::npos ||
                              name.find("velko-export-jobs-list") != std::string_view::npos)) {
              EXPECT_LE(w->Rect().Max.y, size.region.max.y + 0.5f) << name;
            }
          }
        }();
        ImGui::SetCurrentContext(old);
        ImGui::DestroyContext(fresh);
      }
    }
  }
}

}  // namespace
}  // namespace velko::ui
