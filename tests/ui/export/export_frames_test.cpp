// Real frames of the export window and the jobs panel, driven by synthetic input.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/os.hpp"
#include "ui/export/export_jobs.hpp"
#include "ui/export/export_window.hpp"
#include "ui/ui_fixture.hpp"

namespace velko::ui {
namespace {

using exporting::CodecChoice;
using exporting::JobStatus;
using platform::path_from_utf8;

// A MediaInfo for an h264/aac 1280×720 MP4. Only the path, the duration (1,200,000 ms by default,
// which is 20 minutes) and the join key's format name vary.
media::MediaInfo video(const std::string& path, std::optional<std::uint64_t> duration = 1200000,
                       std::string format = "mp4") {
  media::MediaInfo m;
  m.path = path_from_utf8(path);
  m.file_name = platform::path_to_utf8(m.path.filename());
  m.duration_ms = duration;
  m.container = "MP4";
  m.video_codec = "h264";
  m.audio_codecs = {"aac"};
  m.width = 1280;
  m.height = 720;
  media::JoinKey key;
  key.format_name = std::move(format);
  m.join_key = key;
  return m;
}

class ExportFrames : public test::UiTest {
 protected:
  const AccessNode* find(std::string_view label, std::size_t nth = 0) {
    for (const auto& n : access_nodes())
      if (n.label == label && nth-- == 0) return &n;
    return nullptr;
  }
  bool has(std::string_view label) { return find(label) != nullptr; }
  ImVec2 centre_of(std::string_view label, std::size_t nth = 0) {
    const AccessNode* n = find(label, nth);
    EXPECT_NE(n, nullptr) << label;
    // Returns (-1, -1) when the label is missing, so a press lands on no widget after the failed
    // expectation.
    if (!n) return ImVec2(-1, -1);
    return ImVec2((n->min.x + n->max.x) / 2, (n->min.y + n->max.y) / 2);
  }

  // Presses and releases the primary button at a point; `body` runs once per frame.
  void press_release(ImVec2 at, const std::function<void()>& body) {
    // Three frames: move first, so the widget is hovered before the press, then press, then
    // release.
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(at.x, at.y);
    frame(body);
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
    frame(body);
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
    frame(body);
  }

  void key(ImGuiKey k, const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(k, true);
    frame(body);
    io.AddKeyEvent(k, false);
    frame(body);
  }

  // Three 20-minute library videos.
  media::MediaList library = {video("/v/a.mp4"), video("/v/b.mp4"), video("/v/c.mp4")};
  ExportWindowState state;
  std::optional<ExportAction> last;
  bool segments_ok = true;
  std::size_t segment_count = 1;

  // Each frame overwrites last, so only the last frame's action survives. Tests that need an
  // action from the click frame use a watching body.
  std::function<void()> section() {
    return [this] {
      ClosableScope closable(&state.open);
      ExportInputs in{Palette::for_theme(settings::Theme::Dark), 0, segments_ok, false, &library[0],
                      segment_count, library, media::EncoderSet{}, false};
      // The section gets all the room left in the current window.
      in.available_height = ImGui::GetContentRegionAvail().y;
      last = show_export_section(state, in);
    };
  }
};

TEST_F(ExportFrames, ATabClickTakesEffectOnceTheOldBodyHasFinished) {
  state.open = true;
  const auto body = section();
  frame(body);
  ASSERT_TRUE(has("Сохранить"));
  // Segments is the selected tab at the start.
  ASSERT_TRUE(find("Отрезки") && find("Отрезки")->selected == std::optional<bool>(true));
  const ImVec2 tab = centre_of("Склейка");
  ImGuiIO& io = ImGui::GetIO();
  io.AddMousePosEvent(tab.x, tab.y);
  frame(body);
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
  frame(body);
  io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
  frame(body);
  // The click frame still drew the Segments body; the mode changed after it.
  EXPECT_TRUE(has("Сохранить"));
  EXPECT_FALSE(has("Склеить"));
  EXPECT_EQ(state.mode, ExportMode::Join);
  frame(body);
  EXPECT_TRUE(has("Склеить"));
  EXPECT_FALSE(has("Сохранить"));
  EXPECT_TRUE(find("Склейка")->selected == std::optional<bool>(true));
  // Switching tabs gives back no action.
  EXPECT_FALSE(last);
}

TEST_F(ExportFrames, TheMainButtonReturnsRunOnlyWhileEnabled) {
  const auto body = section();
  frame(body);
  ASSERT_TRUE(find("Сохранить"));
  EXPECT_TRUE(find("Сохранить")->enabled);
  std::optional<ExportAction> seen;
  auto watching = [&] {
    body();
    if (last) seen = last;
  };
  press_release(centre_of("Сохранить"), watching);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(std::holds_alternative<export_action::RunExport>(*seen));

  // No segments to export: disabled, no action, and the reason on hover.
  segments_ok = false;
  seen.reset();
  frame(watching);
  EXPECT_FALSE(find("Сохранить")->enabled);
  press_release(centre_of("Сохранить"), watching);
  EXPECT_FALSE(seen);
  hover_at(centre_of("Сохранить"), watching);
  ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->Active);

  // "Отмена" closes.
  press_release(centre_of("Отмена"), watching);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(std::holds_alternative<export_action::CloseExportWindow>(*seen));
}

TEST_F(ExportFrames, AnotherFolderAsksTheAppAndKeepsTheChoice) {
  const auto body = section();
  frame(body);
  std::optional<ExportAction> seen;
  auto watching = [&] {
    body();
    if (last) seen = last;
  };
  press_release(centre_of("Другая…"), watching);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(std::holds_alternative<export_action::PickOutputFolder>(*seen));
  // Choosing another folder only asks the app, so the output stays next to the video.
  EXPECT_EQ(state.segment_settings.output, exporting::OutputLocation::next_to_video());
  EXPECT_TRUE(find("Рядом с видео")->selected == std::optional<bool>(true));
  press_release(centre_of("В Velko"), watching);
  EXPECT_EQ(state.segment_settings.output, exporting::OutputLocation::velko_folder());
}

TEST_F(ExportFrames, SegmentsBodyFollowsTheSegmentCountAndCodec) {
  const auto body = section();
  frame(body);
  EXPECT_TRUE(has("Один отрезок — один файл."));
  EXPECT_FALSE(has("Отдельные файлы"));
  EXPECT_FALSE(has("Компактно"));
  segment_count = 2;
  frame(body);
  // With two segments the file-name template field appears.
  EXPECT_TRUE(has("{name}_cut_{n}"));  // the template field
  press_release(centre_of("Один файл"), body);
  EXPECT_TRUE(state.segment_settings.one_file);
  frame(body);
  EXPECT_TRUE(has("Имя файла соберётся автоматически."));
  EXPECT_FALSE(has("{name}_cut_{n}"));
  press_release(centre_of("H.264"), body);
  EXPECT_EQ(state.segment_settings.codec, CodecChoice::H264);
  frame(body);
  EXPECT_TRUE(has("Компактно"));
  EXPECT_TRUE(has("Точная обрезка и совместимость с большинством плееров"));
  // AV1 cannot be chosen without an encoder.
  EXPECT_FALSE(find("AV1")->enabled);
  press_release(centre_of("AV1"), body);
  EXPECT_EQ(state.segment_settings.codec, CodecChoice::H264);
}

TEST_F(ExportFrames, TypingAnIntervalRewritesItWhenTheFieldIsLeft) {
  state.mode = ExportMode::Split;
  const auto body = section();
  frame(body);
  // Twenty minutes split every 10 minutes gives 2 parts.
  EXPECT_TRUE(has("Интервал: Частей: 2 · последняя может быть короче"));
  EXPECT_TRUE(find("10 мин")->selected == std::optional<bool>(true));
  ImGuiIO& io = ImGui::GetIO();

  // Clicks the field, selects all with Ctrl+A, types the text and draws two more frames.
  auto type_into_field = [&](const char* text) {
    press_release(centre_of("00:10:00.000"), body);
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    frame(body);
    key(ImGuiKey_A, body);
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    frame(body);
    io.AddInputCharactersUTF8(text);
    frame(body);
    frame(body);
  };

  type_into_field("10:00");
  key(ImGuiKey_Enter, body);
  frame(body);
  // "10:00" does not match HH:MM:SS.mmm, so it stays as typed, an error shows, no preset is
  // selected and Split is disabled.
  EXPECT_EQ(state.split.interval_text, "10:00");  // stays as typed
  EXPECT_TRUE(has("Укажите интервал в формате HH:MM:SS.mmm."));
  EXPECT_FALSE(find("Разделить")->enabled);
  EXPECT_FALSE(find("5 мин")->selected);
  EXPECT_FALSE(find("10 мин")->selected);

  type_into_field("000:05:00.000");
  key(ImGuiKey_Enter, body);
  frame(body);
  // On leaving the field, "000:05:00.000" is rewritten as "00:05:00.000" and matches the 5-minute
  // preset.
  EXPECT_EQ(state.split.interval_text, "00:05:00.000");
  EXPECT_TRUE(find("5 мин")->selected == std::optional<bool>(true));
  EXPECT_TRUE(find("Разделить")->enabled);
  EXPECT_FALSE(has("Укажите интервал в формате HH:MM:SS.mmm."));

  press_release(centre_of("30 мин"), body);
  // A preset writes its interval in full form.
  EXPECT_EQ(state.split.interval_text, "00:30:00.000");
}

TEST_F(ExportFrames, JoinRowsActOnTheirOwnPathsWithAHiddenOnePresent) {
  state.mode = ExportMode::Join;
  state.join.initialised = true;
  // The path under /gone is not in the library, so it is hidden, and the header counts 3 of 3.
  state.join.paths = {library[0].path, path_from_utf8("/gone/x.mp4"), library[1].path, library[2].path};
  const auto body = section();
  frame(body);
  EXPECT_TRUE(has("Источники · 3 из 3"));
  // The second row's "up": b before a, the hidden path left where it is.
  press_release(centre_of("Переместить выше", 1), body);
  PathList want = {library[1].path, path_from_utf8("/gone/x.mp4"), library[0].path,
                                             library[2].path};
  EXPECT_EQ(state.join.paths, want);
  frame(body);
  // The third row's remove takes c out.
  press_release(centre_of("Убрать из склейки; видео останется в библиотеке", 2), body);
  // Removing the third visible row, c, leaves [b, x, a].
  want.pop_back();
  EXPECT_EQ(state.join.paths, want);
  frame(body);
  EXPECT_TRUE(has("Не в списке · 1"));
  // With two visible rows left, the first cannot move up and the last cannot move down.
  EXPECT_FALSE(find("Переместить выше", 0)->enabled);
  EXPECT_FALSE(find("Переместить ниже", 1)->enabled);

  std::optional<ExportAction> seen;
  auto watching = [&] {
    body();
    if (last) seen = last;
  };
  press_release(centre_of("Добавить видео"), watching);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(std::holds_alternative<export_action::AddJoinVideos>(*seen));
  press_release(centre_of("Восстановить"), body);
  // Restore gives back the library order, without the hidden path.
  EXPECT_EQ(state.join.paths, (ui::PathList{library[0].path, library[1].path, library[2].path}));
}

TEST_F(ExportFrames, JoinTurnsCopyToH264ForDifferentStreams) {
  // b becomes a Matroska file, so its join key differs from the others.
  library[1] = video("/v/b.mkv", 1000, "matroska");
  state.mode = ExportMode::Join;
  const auto body = section();
  frame(body);
  EXPECT_TRUE(state.join.initialised);
  // The first frame sets up the join and turns copy into H.264, because the streams differ.
  EXPECT_EQ(state.join.settings.codec, CodecChoice::H264);
  EXPECT_FALSE(find("Копирование")->enabled);
  EXPECT_TRUE(has("Копирование недоступно: потоки различаются."));
  EXPECT_TRUE(find("Склеить")->enabled);
}

exporting::ExportJob job(std::uint64_t id, JobStatus s) {
  exporting::ExportJob j;
  j.id = id;
  j.title = "clip " + std::to_string(id);
  j.status = std::move(s);
  return j;
}

TEST_F(ExportFrames, JobsPanelButtonsReturnTheirActions) {
  const Palette p = Palette::for_theme(settings::Theme::Light);
  std::vector<exporting::ExportJob> jobs;
  jobs.push_back(job(1, JobStatus::Done{path_from_utf8("/v/out/a_cut.mp4")}));
  jobs.push_back(job(2, JobStatus::Running{0.5f, std::nullopt}));
  std::optional<ExportAction> seen;
  auto body = [&] {
    if (auto a = show_export_jobs(p, jobs)) seen = a;
  };
  frame(body);
  EXPECT_TRUE(has("Задания · 2 · выполняется"));
  // Newest first: the running job's card comes before the finished one.
  ASSERT_TRUE(find("Отменить задание") && find("На YouTube"));
  // Newest first: job 2's card is drawn above job 1's.
  EXPECT_LT(find("Отменить задание")->min.y, find("На YouTube")->min.y);
  // Each card describes itself by its title and state word before its buttons.
  ASSERT_TRUE(find("50%") && find("готово"));
  EXPECT_LT(find("50%")->min.y, find("готово")->min.y);
  // Each card's state word sits within 36 units of its buttons.
  EXPECT_NEAR(find("готово")->min.y, find("На YouTube")->min.y, 36.0f);

  press_release(centre_of("Отменить задание"), body);
  ASSERT_TRUE(seen);
  EXPECT_EQ(std::get<export_action::CancelJob>(*seen).job_id, 2u);
  seen.reset();
  press_release(centre_of("Открыть папку"), body);
  ASSERT_TRUE(seen);
  // Open folder gives back the folder that holds the finished file.
  EXPECT_EQ(std::get<export_action::OpenFolder>(*seen).folder, path_from_utf8("/v/out"));
  seen.reset();
  press_release(centre_of("На YouTube"), body);
  ASSERT_TRUE(seen);
  EXPECT_EQ(std::get<export_action::UploadToYouTube>(*seen).file, path_from_utf8("/v/out/a_cut.mp4"));

  jobs[1].status = JobStatus::Cancelling{};
  seen.reset();
  frame(body);
  ASSERT_TRUE(find("Отмена уже запрошена"));
  // While a cancel is pending the button is disabled and gives no action.
  EXPECT_FALSE(find("Отмена уже запрошена")->enabled);
  press_release(centre_of("Отмена уже запрошена"), body);
  EXPECT_FALSE(seen);

  jobs[1].status = JobStatus::Failed{"Не удалось запустить FFmpeg."};
  frame(body);
  EXPECT_TRUE(has("ошибка"));
  EXPECT_TRUE(has("Не удалось запустить FFmpeg."));
  // A failed job offers a retry that names its own id.
  press_release(centre_of("Повторить экспорт с прежними настройками"), body);
  ASSERT_TRUE(seen);
  EXPECT_EQ(std::get<export_action::RetryJob>(*seen).job_id, 2u);
}

TEST_F(ExportFrames, NoJobsNoPanel) {
  const Palette p = Palette::for_theme(settings::Theme::Dark);
  std::optional<ExportAction> a;
  frame([&] { a = show_export_jobs(p, {}); });
  EXPECT_FALSE(a);
  // An empty job list draws nothing and gives no action.
  EXPECT_TRUE(access_nodes().empty());
}

}  // namespace
}  // namespace velko::ui
