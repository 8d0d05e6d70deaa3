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

  std::function<void()> area(RectF region = RectF{ImVec2(20, 20), ImVec2(820, 620)}) {
    return [this, region] {
      const WorkspaceStatusInputs in{region, import, ProblemList{startup, notices, failures}, jobs,
                                     Palette::for_theme(settings::Theme::Dark), media, player};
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
  frame(body);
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

}  // namespace
}  // namespace velko::ui
