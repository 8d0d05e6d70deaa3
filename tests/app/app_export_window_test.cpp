// The export window and the jobs panel in the real window, driven by synthetic
// input: every control of each mode changes its option, the main button queues
// the export with those options and closes the window, invalid input shows its
// sentence, the keyboard reaches and works every control, and the jobs panel
// cancels a queued and a running job. The imports use the real ffprobe; the
// export runs use a stand-in ffmpeg that waits until the test lets it go, so no
// outcome depends on how fast a job is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "export/requests.hpp"
#include "platform/os.hpp"
#include "support/app_window.hpp"
#include "support/gallery.hpp"
#include "support/support.hpp"
#include "support/ui_driver.hpp"
#include "ui/aim.hpp"
#include "ui/library.hpp"
#include "ui/title_bar.hpp"

namespace velko::app {
namespace {

namespace fs = std::filesystem;
using exporting::CodecChoice;
using exporting::JobStatus;
using exporting::OutputLocation;
using exporting::Quality;
using ui::AccessRole;
using velko::test::make_clip;
using velko::test::seg;
using velko::test::UiDriver;

class ExportWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velko::test::ffmpeg_dir()) GTEST_SKIP() << "no test ffmpeg";
    // The stand-in ffmpeg: the child program in a folder of its own, gated.
    gated_ffmpeg_ = velko::test::stand_in_tool(gate_.path(), "fake-ffmpeg-gate");

    AppDeps d = velko::test::window_app_deps(settings_.path(), &dialogs_, &shell_);
    d.find_tools = [this] { return std::optional<media::Tools>(media::Tools{gated_ffmpeg_, velko::test::ffprobe_exe()}); };
    d.start_encoder_probe = [this](media::Tools, Sender<media::EncoderSet> tx, Repaint repaint) {
      tx.send(encoders_);
      repaint.request();
      return std::thread{};
    };
    ui_ = std::make_unique<UiDriver>(std::move(d));
    ASSERT_TRUE(ui_->ok()) << ui_->error();
    ASSERT_TRUE(ui_->frames_until([&] { return !app().encoder_probe; }));
    ui_->settle();
  }
  void TearDown() override { ui_.reset(); }

  App& app() { return ui_->app(); }

  void import(const std::vector<fs::path>& clips) {
    const std::size_t before = app().library.size();
    ui_->drop_files(clips);
    ASSERT_TRUE(ui_->frames_until([&] { return app().library.size() == before + clips.size(); }));
    ui_->settle();
  }
  // A copy of one clip made once for the whole program, under its own name:
  // under Wine each start of ffmpeg costs seconds on a loaded machine, and
  // every test would make the same clip again.
  fs::path clip(std::string_view name) {
    static const velko::test::TempDir made;
    static const fs::path source = make_clip(made.path(), "source.mp4");
    const fs::path out = media_.path() / platform::path_from_utf8(name);
    std::error_code ec;
    fs::copy_file(source, out, fs::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << "could not copy the clip to " << name << ": " << ec.message();
    return out;
  }
  // One clip with the given segments, selected.
  void import_with_segments(std::string_view name, std::vector<ui::Segment> segments) {
    import({clip(name)});
    ASSERT_TRUE(app().selected);
    app().segment_lists[*app().selected].segments = std::move(segments);
    ui_->settle();
  }
  void open_export() {
    ASSERT_TRUE(ui_->click("Экспортировать")) << ui_->describe();
    ASSERT_TRUE(app().export_window_open);
    ASSERT_TRUE(ui_->has("Закрыть окно")) << ui_->describe();
  }
  bool selected(std::string_view label) {
    const auto n = ui_->find(label, AccessRole::Button);
    return n && n->selected == std::optional<bool>(true);
  }
  // Clicks a button of the window and checks that it was there to click.
  void press(std::string_view label) { ASSERT_TRUE(ui_->click(label, AccessRole::Button)) << label << "\n" << ui_->describe(); }
  // Replaces a text field's content as a user does: click, select all, type, Enter.
  void type_into(std::string_view hint, std::string_view text) {
    ASSERT_TRUE(ui_->click(hint, AccessRole::TextField)) << hint << "\n" << ui_->describe();
    ui_->key(SDLK_a, KMOD_CTRL);
    if (!text.empty()) ui_->type_text(text);
    else ui_->key(SDLK_DELETE);
    ui_->key(SDLK_RETURN);
  }
  std::string field_text(std::string_view hint) {
    const auto n = ui_->find(hint, AccessRole::TextField);
    return n ? n->text : "<no field>";
  }
  // Presses Tab until the focus comes round again: the labels of the stops in
  // order, a text field's as "field " and its hint.
  std::vector<std::string> tab_stops() {
    std::vector<std::string> stops;
    for (int i = 0; i < 60; ++i) {
      ui_->key(SDLK_TAB);
      const auto f = ui_->focused();
      if (!f) {
        ADD_FAILURE() << "no focus after Tab " << i << "\n" << ui_->describe();
        break;
      }
      const std::string label = f->role == AccessRole::TextField ? "field " + f->label : f->label;
      if (!stops.empty() && label == stops.front()) break;
      stops.push_back(label);
    }
    return stops;
  }
  // The stops that are among the wanted labels, in the order they came.
  static std::vector<std::string> among(const std::vector<std::string>& stops, const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    for (const auto& s : stops)
      if (std::find(wanted.begin(), wanted.end(), s) != wanted.end()) out.push_back(s);
    return out;
  }
  // Presses Tab until the control with this label has the focus.
  void tab_to(const std::string& label) {
    for (int i = 0; i < 60; ++i) {
      const auto f = ui_->focused();
      if (f && f->label == label) return;
      ui_->key(SDLK_TAB);
    }
    FAIL() << "Tab never reached " << label;
  }
  std::size_t started_runs() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(gate_.path()))
      n += platform::path_to_utf8(e.path().filename()).rfind("started-", 0) == 0;
    return n;
  }

  media::EncoderSet encoders_{false, true};  // "libaom-av1" listed: AV1 is offered
  velko::test::TempDir settings_, media_, gate_, picked_;
  fs::path gated_ffmpeg_;
  velko::test::ScriptedDialogs* dialogs_ = nullptr;
  velko::test::RecordingShell* shell_ = nullptr;
  std::unique_ptr<UiDriver> ui_;
};

class ExportWindowWithoutAv1 : public ExportWindow {
 protected:
  ExportWindowWithoutAv1() { encoders_ = media::EncoderSet{}; }
};

// Segments mode: codec, quality, file count, name template and folder, each
// clicked or typed; "Сохранить" queues one job per segment with those options.
TEST_F(ExportWindow, SegmentsModesControlsSetTheOptionsThatTheQueuedJobsCarry) {
  import_with_segments("клип.mp4", {seg(0, 300), seg(300, 600), seg(600, 900)});
  open_export();
  EXPECT_TRUE(selected("Отрезки"));
  EXPECT_TRUE(selected("Копировать"));
  EXPECT_FALSE(ui_->has("Компактно")) << "no quality row for stream copy";

  // Codec: each choice takes effect and shows selected.
  const std::pair<const char*, CodecChoice> codecs[] = {
      {"AV1", CodecChoice::Av1}, {"Копировать", CodecChoice::Copy}, {"H.264", CodecChoice::H264}};
  for (const auto& [label, codec] : codecs) {
    press(label);
    EXPECT_EQ(app().segment_settings.codec, codec) << label;
    EXPECT_TRUE(selected(label)) << label;
  }
  EXPECT_TRUE(ui_->has("Точная обрезка и совместимость с большинством плееров"));
  // Quality, shown now that the codec re-encodes.
  ASSERT_TRUE(selected("Баланс")) << ui_->describe();
  const std::pair<const char*, Quality> qualities[] = {
      {"Высокое", Quality::High}, {"Баланс", Quality::Balanced}, {"Компактно", Quality::Compact}};
  for (const auto& [label, quality] : qualities) {
    press(label);
    EXPECT_EQ(app().segment_settings.quality, quality) << label;
    EXPECT_TRUE(selected(label)) << label;
  }

  // One file: no template; separate files: the template field, typed into.
  press("Один файл");
  EXPECT_TRUE(app().segment_settings.one_file);
  EXPECT_TRUE(ui_->has("Имя файла соберётся автоматически."));
  EXPECT_FALSE(ui_->find("{name}_cut_{n}", AccessRole::TextField));
  press("Отдельные файлы");
  EXPECT_FALSE(app().segment_settings.one_file);
  type_into("{name}_cut_{n}", "часть_{n}");
  EXPECT_EQ(app().segment_settings.name_template, "часть_{n}");
  EXPECT_EQ(field_text("{name}_cut_{n}"), "часть_{n}");

  // Folder: the Velko folder, back beside the video, then a picked one.
  press("В Velko");
  EXPECT_EQ(app().segment_settings.output, OutputLocation::velko_folder());
  EXPECT_TRUE(selected("В Velko"));
  press("Рядом с видео");
  EXPECT_EQ(app().segment_settings.output, OutputLocation::next_to_video());
  // A cancelled picker changes nothing.
  press("Другая…");
  ASSERT_TRUE(dialogs_);
  ASSERT_EQ(dialogs_->folders.size(), 1u);
  EXPECT_EQ(dialogs_->folders[0].title, "Папка для экспорта");
  EXPECT_EQ(app().segment_settings.output, OutputLocation::next_to_video());
  EXPECT_TRUE(selected("Рядом с видео"));
  dialogs_->next_folder = platform::DialogResult::chosen({picked_.path()});
  press("Другая…");
  EXPECT_EQ(app().segment_settings.output, OutputLocation::custom_folder(picked_.path()));
  EXPECT_TRUE(selected("Другая…"));
  EXPECT_TRUE(app().export_window_open);

  // "Сохранить": three jobs with those options; the window closes.
  press("Сохранить");
  EXPECT_FALSE(app().export_window_open);
  EXPECT_FALSE(ui_->has("Закрыть окно"));
  ASSERT_EQ(app().export_queue.jobs.size(), 3u);
  for (const auto& job : app().export_queue.jobs) {
    EXPECT_EQ(job.request.item.codec, exporting::VideoCodec::H264);
    EXPECT_EQ(job.request.item.quality, Quality::Compact);
    EXPECT_EQ(job.request.item.output_dir, picked_.path());
    EXPECT_EQ(job.request.name.kind, exporting::NameSpec::Kind::Named);
    EXPECT_EQ(platform::path_to_utf8(fs::path(job.request.name.name)).rfind("часть_", 0), 0u);
  }
  EXPECT_EQ(app().export_queue.jobs[1].request.item.start_ms, 300u);
  EXPECT_EQ(app().export_queue.jobs[1].request.item.end_ms, 600u);
  const auto logged = std::count_if(app().log.entries.begin(), app().log.entries.end(), [](const ui::LogEntry& e) {
    return e.text == "В очередь добавлен экспорт «клип.mp4», отрезков 3";
  });
  EXPECT_EQ(logged, 1);

  // Opened again, the window keeps every choice.
  open_export();
  EXPECT_TRUE(selected("H.264"));
  EXPECT_TRUE(selected("Компактно"));
  EXPECT_TRUE(selected("Другая…"));
  EXPECT_EQ(field_text("{name}_cut_{n}"), "часть_{n}");
}

// "Один файл" with Copy queues one joining job; the footer's "Отмена" and the
// close button close the window without queuing anything.
TEST_F(ExportWindow, OneFileQueuesOneJobAndCancelQueuesNothing) {
  import_with_segments("a.mp4", {seg(0, 400), seg(500, 900)});
  open_export();
  press("Отмена");
  EXPECT_FALSE(app().export_window_open);
  open_export();
  press("Закрыть окно");
  EXPECT_FALSE(app().export_window_open);
  EXPECT_TRUE(app().export_queue.jobs.empty());

  open_export();
  press("Один файл");
  press("Сохранить");
  EXPECT_FALSE(app().export_window_open);
  ASSERT_EQ(app().export_queue.jobs.size(), 1u);
  const auto& r = app().export_queue.jobs[0].request;
  EXPECT_EQ(r.name.kind, exporting::NameSpec::Kind::Joined);
  EXPECT_EQ(r.item.codec, exporting::VideoCodec::Copy);
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].start_ms, 500u);
}

// Invalid input: a template the queue refuses shows its sentence under the
// buttons and the window stays; a change of mode clears it.
TEST_F(ExportWindow, ARefusedTemplateShowsItsSentenceAndTheWindowStays) {
  import_with_segments("a.mp4", {seg(0, 400), seg(500, 900)});
  open_export();
  type_into("{name}_cut_{n}", "кусок}");
  press("Сохранить");
  const std::string sentence = "В шаблоне имени лишняя закрывающая скобка «}».";
  EXPECT_EQ(app().export_message, std::optional<std::string>(sentence));
  EXPECT_TRUE(app().export_window_open);
  EXPECT_TRUE(ui_->has(sentence)) << ui_->describe();
  EXPECT_TRUE(app().export_queue.jobs.empty());
  press("Разделение");
  EXPECT_EQ(app().export_mode, ui::ExportMode::Split);
  EXPECT_FALSE(ui_->has(sentence));
  EXPECT_EQ(app().export_message, std::nullopt);
}

// A segment that ends past the video disables "Сохранить" with its reason.
TEST_F(ExportWindow, InvalidSegmentsDisableSave) {
  import_with_segments("a.mp4", {seg(0, 400), seg(500, 60'000)});
  open_export();
  const auto save = ui_->find("Сохранить", AccessRole::Button);
  ASSERT_TRUE(save) << ui_->describe();
  EXPECT_FALSE(save->enabled);
  ui_->click_at(velko::test::centre(*save));
  EXPECT_TRUE(app().export_window_open);
  EXPECT_TRUE(app().export_queue.jobs.empty());
}

// Split mode: presets, the typed interval (rewritten when valid, kept and
// refused when not), codec, quality, template and folder; "Разделить" queues
// one split job with them.
TEST_F(ExportWindow, SplitModesControlsSetTheOptionsThatTheQueuedJobCarries) {
  import_with_segments("клип.mp4", {});
  open_export();
  press("Разделение");
  ASSERT_EQ(app().export_mode, ui::ExportMode::Split);
  EXPECT_TRUE(selected("Разделение"));
  EXPECT_TRUE(selected("10 мин"));

  struct Preset {
    const char* label;
    const char* text;
  };
  for (const Preset& p : {Preset{"5 мин", "00:05:00.000"}, Preset{"30 мин", "00:30:00.000"},
                          Preset{"10 мин", "00:10:00.000"}}) {
    press(p.label);
    EXPECT_EQ(app().split_interval, p.text);
    EXPECT_EQ(field_text("00:10:00.000"), p.text);
    EXPECT_TRUE(selected(p.label));
  }

  // Typed intervals: a valid one is rewritten on leaving the field.
  struct Typed {
    const char* typed;
    const char* kept;
    const char* note;    // the refusal under the field, or nothing
    const char* preset;  // the preset then selected, or nothing
  };
  for (const Typed& t : {Typed{"000:05:00.000", "00:05:00.000", nullptr, "5 мин"},
                         Typed{"10:00", "10:00", "Укажите интервал в формате HH:MM:SS.mmm.", nullptr},
                         Typed{"00:00:00.000", "00:00:00.000", "Интервал должен быть больше нуля.", nullptr},
                         Typed{"00:00:00.400", "00:00:00.400", nullptr, nullptr}}) {
    type_into("00:10:00.000", t.typed);
    EXPECT_EQ(app().split_interval, t.kept) << t.typed;
    for (const char* p : {"5 мин", "10 мин", "30 мин"})
      EXPECT_EQ(selected(p), t.preset && std::string(t.preset) == p) << t.typed << " " << p;
    const auto split = ui_->find("Разделить", AccessRole::Button);
    ASSERT_TRUE(split) << ui_->describe();
    EXPECT_EQ(split->enabled, t.note == nullptr) << t.typed;
    if (t.note) {
      EXPECT_TRUE(ui_->has(t.note)) << t.typed << "\n" << ui_->describe();
      EXPECT_TRUE(ui_->has("Интервал: Частей: —")) << ui_->describe();
      ui_->click_at(velko::test::centre(*split));
      EXPECT_TRUE(app().export_window_open) << t.typed;
    }
  }
  EXPECT_TRUE(ui_->has("Интервал: Частей: 3 · последняя может быть короче")) << ui_->describe();

  press("H.264");
  EXPECT_EQ(app().split_settings.codec, CodecChoice::H264);
  EXPECT_FALSE(ui_->has("Копирование делит по ключевым кадрам. Число и длина частей могут отличаться."));
  press("Высокое");
  EXPECT_EQ(app().split_settings.quality, Quality::High);
  type_into("{name}_cut_{n}", "часть {n}");
  EXPECT_EQ(app().split_settings.name_template, "часть {n}");
  press("В Velko");
  EXPECT_EQ(app().split_settings.output, OutputLocation::velko_folder());
  press("Другая…");
  ASSERT_TRUE(dialogs_);
  ASSERT_EQ(dialogs_->folders.size(), 1u);
  EXPECT_EQ(dialogs_->folders[0].title, "Папка для разделения");
  EXPECT_EQ(app().split_settings.output, OutputLocation::velko_folder()) << "a cancelled picker changes nothing";
  EXPECT_EQ(app().segment_settings, exporting::ExportSettings{}) << "another mode's options were touched";

  press("Разделить");
  EXPECT_FALSE(app().export_window_open);
  ASSERT_EQ(app().export_queue.jobs.size(), 1u);
  const auto& r = app().export_queue.jobs[0].request;
  ASSERT_TRUE(r.split);
  EXPECT_EQ(r.split->part_ms, 400u);
  EXPECT_EQ(r.split->name_template, "часть {n}");
  EXPECT_EQ(r.item.codec, exporting::VideoCodec::H264);
  EXPECT_EQ(r.item.quality, Quality::High);
  EXPECT_EQ(r.item.output_dir, exporting::resolve_output_dir(app().split_settings, app().library[0].path));
  EXPECT_NE(r.item.output_dir, app().library[0].path.parent_path());
}

// Join mode: the codec, quality and folder of the join, then "Склеить".
TEST_F(ExportWindow, JoinModesControlsSetTheOptionsThatTheQueuedJobCarries) {
  import({clip("a.mp4"), clip("b.mp4")});
  open_export();
  press("Склейка");
  ASSERT_EQ(app().export_mode, ui::ExportMode::Join);
  EXPECT_TRUE(selected("Копирование")) << "two clips of one format are copied";
  press("H.264");
  EXPECT_EQ(app().join_list.settings.codec, CodecChoice::H264);
  press("Компактно");
  EXPECT_EQ(app().join_list.settings.quality, Quality::Compact);
  press("AV1");
  EXPECT_EQ(app().join_list.settings.codec, CodecChoice::Av1);
  press("H.264");
  press("В Velko");
  EXPECT_EQ(app().join_list.settings.output, OutputLocation::velko_folder());
  dialogs_->next_folder = platform::DialogResult::chosen({picked_.path()});
  press("Другая…");
  ASSERT_EQ(dialogs_->folders.size(), 1u);
  EXPECT_EQ(dialogs_->folders[0].title, "Папка для склейки");
  EXPECT_EQ(app().join_list.settings.output, OutputLocation::custom_folder(picked_.path()));
  EXPECT_TRUE(selected("Другая…"));
  EXPECT_EQ(app().segment_settings, exporting::ExportSettings{}) << "another mode's options were touched";

  press("Склеить");
  EXPECT_FALSE(app().export_window_open);
  ASSERT_EQ(app().export_queue.jobs.size(), 1u);
  const auto& r = app().export_queue.jobs[0].request;
  ASSERT_TRUE(r.join);
  EXPECT_EQ(r.join->codec, exporting::VideoCodec::H264);
  ASSERT_EQ(r.join->inputs.size(), 2u);
  EXPECT_EQ(r.join->inputs[0].path, app().library[0].path);
  EXPECT_EQ(r.join->inputs[1].path, app().library[1].path);
  EXPECT_EQ(r.item.quality, Quality::Compact);
  EXPECT_EQ(r.item.output_dir, picked_.path());
}

// Without an AV1 encoder the choice is shown but refuses the click, in every mode.
TEST_F(ExportWindowWithoutAv1, Av1IsNotOffered) {
  import({clip("a.mp4"), clip("b.mp4")});
  open_export();
  for (const char* tab : {"Отрезки", "Разделение", "Склейка"}) {
    press(tab);
    const auto av1 = ui_->find("AV1", AccessRole::Button);
    ASSERT_TRUE(av1) << tab << "\n" << ui_->describe();
    EXPECT_FALSE(av1->enabled) << tab;
    ui_->click_at(velko::test::centre(*av1));
  }
  EXPECT_NE(app().segment_settings.codec, CodecChoice::Av1);
  EXPECT_NE(app().split_settings.codec, CodecChoice::Av1);
  EXPECT_NE(app().join_list.settings.codec, CodecChoice::Av1);
}

// The jobs panel: the cancel button of a queued job and of a running one each
// end their job "отменено"; the job left running is untouched and finishes
// once let go.
TEST_F(ExportWindow, TheJobsPanelCancelsAQueuedAndARunningJob) {
  import_with_segments("клип.mp4", {seg(0, 300), seg(300, 600), seg(600, 900)});
  open_export();
  press("Сохранить");
  ASSERT_EQ(app().export_queue.jobs.size(), 3u);
  auto& jobs = app().export_queue.jobs;
  // Two run (two permits), held by the stand-in; the third waits.
  ASSERT_TRUE(ui_->frames_until([&] { return started_runs() == 2; }));
  ASSERT_TRUE(ui_->frames_until([&] {
    return jobs[0].status.is<JobStatus::Running>() && jobs[1].status.is<JobStatus::Running>();
  }));
  ui_->settle();
  ASSERT_TRUE(jobs[2].status.is<JobStatus::Queued>());
  EXPECT_TRUE(ui_->has("в очереди")) << ui_->describe();

  // The cancel button on the card of a job, found by the card's title.
  const auto cancel_of = [&](const std::string& title) -> std::optional<ui::AccessNode> {
    const auto card = ui_->find(title, AccessRole::Label);
    if (!card) return std::nullopt;
    for (const auto& b : ui_->find_all("Отменить задание"))
      if (b.min.y <= card->max.y && b.max.y >= card->min.y) return b;
    return std::nullopt;
  };
  const auto cancel = [&](std::size_t k) {
    const auto b = cancel_of(jobs[k].title);
    ASSERT_TRUE(b) << jobs[k].title << "\n" << ui_->describe();
    ASSERT_TRUE(b->enabled);
    ui_->click_at(velko::test::centre(*b));
  };

  cancel(2);  // queued
  ASSERT_TRUE(ui_->frames_until([&] { return jobs[2].status.is<JobStatus::Cancelled>(); }));
  cancel(1);  // running
  ASSERT_TRUE(ui_->frames_until([&] { return jobs[1].status.is<JobStatus::Cancelled>(); }));
  ui_->settle();
  EXPECT_EQ(ui_->find_all("отменено").size(), 2u) << ui_->describe();
  EXPECT_EQ(ui_->find_all("Повторить экспорт с прежними настройками").size(), 2u);
  EXPECT_EQ(started_runs(), 2u) << "the cancelled queued job was started";
  ASSERT_TRUE(jobs[0].status.is<JobStatus::Running>());

  // The other running job goes on and finishes once let go.
  velko::test::write_file(gate_.path() / "release", "");
  ASSERT_TRUE(ui_->frames_until([&] { return jobs[0].status.is<JobStatus::Done>(); }));
  ui_->settle();
  EXPECT_TRUE(ui_->has("готово")) << ui_->describe();
  EXPECT_TRUE(jobs[1].status.is<JobStatus::Cancelled>());
  EXPECT_TRUE(jobs[2].status.is<JobStatus::Cancelled>());
}

// The keyboard alone: Tab walks the window's controls in order, Space and
// Enter work the focused one, Escape closes the window.
TEST_F(ExportWindow, TheKeyboardReachesAndWorksEveryControl) {
  import_with_segments("a.mp4", {seg(0, 400), seg(500, 900)});
  open_export();
  const std::vector<std::string> stops = tab_stops();
  const std::vector<std::string> expected = {
      "Закрыть окно", "Разделение", "Склейка", "Отрезки", "Копировать", "H.264", "AV1",
      "Отдельные файлы", "Один файл", "field {name}_cut_{n}", "Рядом с видео", "В Velko", "Другая…",
      "Сохранить", "Отмена"};
  EXPECT_EQ(among(stops, expected), expected) << ::testing::PrintToString(stops);

  tab_to("H.264");
  ui_->key(SDLK_SPACE);
  EXPECT_EQ(app().segment_settings.codec, CodecChoice::H264);
  tab_to("Высокое");
  ui_->key(SDLK_RETURN);
  EXPECT_EQ(app().segment_settings.quality, Quality::High);
  tab_to("Один файл");
  ui_->key(SDLK_SPACE);
  EXPECT_TRUE(app().segment_settings.one_file);
  tab_to("Склейка");
  ui_->key(SDLK_RETURN);
  EXPECT_EQ(app().export_mode, ui::ExportMode::Join);
  tab_to("Отрезки");
  ui_->key(SDLK_SPACE);
  EXPECT_EQ(app().export_mode, ui::ExportMode::Segments);
  tab_to("Отмена");
  ui_->key(SDLK_RETURN);
  EXPECT_FALSE(app().export_window_open);

  open_export();
  ui_->key(SDLK_TAB);
  ui_->key(SDLK_ESCAPE);
  EXPECT_FALSE(app().export_window_open);
  EXPECT_TRUE(app().export_queue.jobs.empty());

  // Enter on "Сохранить" queues the export.
  open_export();
  tab_to("Сохранить");
  ui_->key(SDLK_RETURN);
  EXPECT_FALSE(app().export_window_open);
  EXPECT_EQ(app().export_queue.jobs.size(), 1u);
}

// In a row of choices the selected one keeps its accent outline inside its
// frame, and the keyboard focus draws its ring apart, outside the frame: a
// keyboard user sees where Space will act, also when the two are one button.
TEST_F(ExportWindow, TheFocusRingStandsApartFromTheSelectedChoice) {
  import_with_segments("a.mp4", {seg(0, 400)});
  open_export();
  ASSERT_TRUE(selected("Копировать"));
  ui_->move_to(ImVec2(4, 690));
  // Accent ink (orange in both looks) in a band of pixels across one side of the
  // button: `out` outside its frame, else just inside it. Counts the sides.
  const auto accent_sides = [&](std::string_view label, bool out) {
    const auto n = ui_->find(label, AccessRole::Button);
    if (!n) {
      ADD_FAILURE() << "no " << label;
      return -1;
    }
    const velko::test::WindowPixels px = velko::test::read_window_pixels(ui_->window());
    const int x0 = static_cast<int>(n->min.x), y0 = static_cast<int>(n->min.y);
    const int x1 = static_cast<int>(n->max.x), y1 = static_cast<int>(n->max.y);
    const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const auto inked = [&](int x, int y) {
      const ui::Rgba c = px.at(x, y);
      return c.r - c.b > 40;
    };
    const auto band = [&](int from, int to, auto pixel) {
      for (int i = from; i <= to; ++i)
        if (pixel(i)) return true;
      return false;
    };
    int sides = 0;
    if (out) {
      sides += band(x0 - 4, x0 - 1, [&](int x) { return inked(x, cy); });
      sides += band(x1, x1 + 3, [&](int x) { return inked(x, cy); });
      sides += band(y0 - 4, y0 - 1, [&](int y) { return inked(cx, y); });
      sides += band(y1, y1 + 3, [&](int y) { return inked(cx, y); });
    } else {
      sides += band(x0, x0 + 2, [&](int x) { return inked(x, cy); });
      sides += band(x1 - 3, x1 - 1, [&](int x) { return inked(x, cy); });
      sides += band(y0, y0 + 2, [&](int y) { return inked(cx, y); });
      sides += band(y1 - 3, y1 - 1, [&](int y) { return inked(cx, y); });
    }
    return sides;
  };

  const auto shot = [&](const char* name) {
    if (const char* dir = std::getenv("VELKO_SHOT_DIR")) {
      EXPECT_TRUE(velko::test::save_window_png(ui_->window(), std::string(dir) + "/" + name + ".png"));
    }
  };
  tab_to("H.264");
  shot("choice-focus-beside-selection");
  EXPECT_EQ(accent_sides("Копировать", false), 4) << "the selection keeps its outline";
  EXPECT_EQ(accent_sides("Копировать", true), 0);
  EXPECT_EQ(accent_sides("H.264", true), 4) << "the focus ring stands outside the frame";
  EXPECT_EQ(accent_sides("H.264", false), 0) << "the focus does not look like the selection";

  ui_->key(SDLK_TAB, KMOD_SHIFT);
  ASSERT_EQ(ui_->focused()->label, "Копировать");
  shot("choice-focus-on-selection");
  EXPECT_EQ(accent_sides("Копировать", false), 4);
  EXPECT_EQ(accent_sides("Копировать", true), 4) << "selected and focused: both show";
  EXPECT_EQ(accent_sides("H.264", true) + accent_sides("H.264", false), 0);
  ui_->key(SDLK_TAB);
  ui_->key(SDLK_SPACE);
  EXPECT_EQ(app().segment_settings.codec, CodecChoice::H264) << "Space acts where the ring is";
}

// The Join mode by keyboard: Tab reaches the list's own buttons inside its
// scroll areas too, and Space works them.
TEST_F(ExportWindow, TheKeyboardReachesTheJoinListsButtons) {
  import({clip("a.mp4"), clip("b.mp4"), clip("c.mp4")});
  open_export();
  press("Склейка");
  // One video left out, so that its section shows; opened by keyboard below.
  ui_->click_at(ui_->centre_of("Убрать из склейки; видео останется в библиотеке", -1));
  ASSERT_EQ(app().join_list.paths.size(), 2u);
  const std::vector<std::string> stops = tab_stops();
  const std::vector<std::string> expected = {
      "Добавить видео", "Восстановить", "Переместить ниже", "Убрать из склейки; видео останется в библиотеке",
      "Переместить выше", "Убрать из склейки; видео останется в библиотеке", "Не в списке · 1", "Копирование",
      "H.264", "Склеить", "Отмена"};
  EXPECT_EQ(among(stops, expected), expected) << ::testing::PrintToString(stops);

  const auto first = app().join_list.paths[0];
  tab_to("Переместить ниже");
  ui_->key(SDLK_SPACE);
  ASSERT_EQ(app().join_list.paths.size(), 2u);
  EXPECT_EQ(app().join_list.paths[1], first);
  tab_to("Не в списке · 1");
  ui_->key(SDLK_SPACE);
  tab_to("Вернуть в склейку");
  ui_->key(SDLK_SPACE);
  EXPECT_EQ(app().join_list.paths.size(), 3u);
  tab_to("Восстановить");
  ui_->key(SDLK_RETURN);
  EXPECT_EQ(app().join_list.paths[0], first);
}

// The keyboard alone reaches every job's buttons. Tab goes round the whole
// window in the order its controls stand on screen: the title bar left to
// right, the library, then the central area from the jobs at its top down to
// the editing dock, each line left to right. Shift+Tab retraces the round;
// Space on a running job's cancel button cancels that job, Enter on a
// cancelled job's retry runs it again.
TEST_F(ExportWindow, TabGoesRoundTheWindowInScreenOrderThroughEveryJobsButtons) {
  import_with_segments("клип.mp4", {seg(0, 300), seg(300, 600)});
  open_export();
  press("Сохранить");
  auto& jobs = app().export_queue.jobs;
  ASSERT_EQ(jobs.size(), 2u);
  ASSERT_TRUE(ui_->frames_until([&] {
    return started_runs() == 2 && jobs[0].status.is<JobStatus::Running>() && jobs[1].status.is<JobStatus::Running>();
  }));
  // The pointer away from the jobs: no row is held under it.
  ui_->move_to(ImVec2(4, 690));
  ui_->settle();

  using Stop = ui::AccessNode;
  const auto same = [](const Stop& a, const Stop& b) {
    return a.label == b.label && std::abs(a.min.x - b.min.x) <= 1 && std::abs(a.min.y - b.min.y) <= 1;
  };
  const auto name = [](const Stop& n) {
    return n.label + " @" + std::to_string(static_cast<int>(n.min.x)) + "," + std::to_string(static_cast<int>(n.min.y));
  };
  const auto names = [&](const std::vector<Stop>& stops) {
    std::string out;
    for (const Stop& n : stops) out += "\n  " + name(n);
    return out;
  };
  // The parts of the window, in the order the eye takes them.
  const auto part = [](const Stop& n) {
    if (n.max.y <= ui::kTitleBarHeight + 0.5f) return 0;
    if (n.max.x <= ui::library_side_panel_width() + 0.5f) return 1;
    return 2;
  };
  // b reads after a in one part: on a lower line, or on the same line further right.
  const auto reads_after = [](const Stop& a, const Stop& b) {
    const float a_mid = (a.min.y + a.max.y) * 0.5f, b_mid = (b.min.y + b.max.y) * 0.5f;
    if (b_mid >= a.max.y) return true;
    if (a_mid >= b.max.y) return false;
    return (b.min.x + b.max.x) > (a.min.x + a.max.x);
  };
  // One round of Tab from where the focus is, until it comes back there.
  const auto tab_round = [&] {
    std::vector<Stop> seen;
    for (int i = 0; i < 120; ++i) {
      ui_->key(SDLK_TAB);
      const auto f = ui_->focused();
      if (!f) {
        if (seen.empty() && i < 2) continue;  // the first Tab after a click may only show the focus
        ADD_FAILURE() << "no focus after Tab " << i + 1 << names(seen) << "\n" << ui_->describe();
        break;
      }
      if (!seen.empty() && same(*f, seen.front())) return seen;
      seen.push_back(*f);
    }
    ADD_FAILURE() << "Tab never came round" << names(seen);
    return seen;
  };
  // The round read from the window's first control: order and completeness.
  const auto check_round = [&](const std::vector<Stop>& seen, const std::vector<std::string>& job_buttons) {
    ASSERT_FALSE(seen.empty());
    std::vector<Stop> stops = seen;
    const auto first = std::min_element(stops.begin(), stops.end(), [&](const Stop& a, const Stop& b) {
      return part(a) != part(b) ? part(a) < part(b) : a.min.x < b.min.x;
    });
    std::rotate(stops.begin(), first, stops.end());
    std::string wrong;
    for (std::size_t i = 1; i < stops.size(); ++i) {
      const Stop& a = stops[i - 1];
      const Stop& b = stops[i];
      if (!(part(a) < part(b) || (part(a) == part(b) && reads_after(a, b))))
        wrong += "\n" + name(b) + " comes after " + name(a) + " but stands before it on screen";
    }
    for (const std::string& label : job_buttons) {
      const auto shown = ui_->find_all(label);
      if (shown.empty()) wrong += "\nno " + label + " shown";
      for (const Stop& b : shown)
        if (std::count_if(stops.begin(), stops.end(), [&](const Stop& s) { return same(s, b); }) != 1)
          wrong += "\n" + name(b) + " is not a stop of its own";
    }
    EXPECT_TRUE(wrong.empty()) << wrong << "\nthe round:" << names(stops);
  };
  // The cancel button on the card of a job, found by the card's title.
  const auto cancel_of = [&](std::size_t k) -> std::optional<Stop> {
    const auto card = ui_->find(jobs[k].title, AccessRole::Label);
    if (!card) return std::nullopt;
    for (const auto& b : ui_->find_all("Отменить задание"))
      if (b.min.y <= card->max.y && b.max.y >= card->min.y) return b;
    return std::nullopt;
  };
  const auto tab_to_stop = [&](const Stop& target) {
    for (int i = 0; i < 120; ++i) {
      if (const auto f = ui_->focused(); f && same(*f, target)) return true;
      ui_->key(SDLK_TAB);
    }
    return false;
  };
  const auto shot = [&](const std::string& file) {
    if (const char* dir = std::getenv("VELKO_SHOT_DIR")) {
      EXPECT_TRUE(velko::test::save_window_png(ui_->window(), std::string(dir) + "/" + file + ".png"));
    }
  };

  // Two running jobs: both cancel buttons are stops, in their places.
  const std::vector<Stop> seen = tab_round();
  check_round(seen, {"Отменить задание"});
  // Shift+Tab goes back through the same stops.
  for (std::size_t i = seen.size(); i-- > 0;) {
    ui_->key(SDLK_TAB, KMOD_SHIFT);
    const auto f = ui_->focused();
    ASSERT_TRUE(f && same(*f, seen[i])) << "Shift+Tab from " << name(seen[(i + 1) % seen.size()]) << " came to "
                                        << (f ? name(*f) : std::string("no focus")) << ", not " << name(seen[i]);
  }

  // Space on the lower job's cancel button cancels that job alone.
  const auto cancel = cancel_of(0);
  ASSERT_TRUE(cancel) << ui_->describe();
  ASSERT_TRUE(tab_to_stop(*cancel)) << ui_->describe();
  shot("job-cancel-focused");
  ui_->key(SDLK_SPACE);
  ASSERT_TRUE(ui_->frames_until([&] { return jobs[0].status.is<JobStatus::Cancelled>(); }))
      << "Space did not cancel the job";
  EXPECT_TRUE(jobs[1].status.is<JobStatus::Running>()) << "the other job was touched";
  // The focus stays in the card, on the retry that took the cancel's place, and Tab goes on from there.
  ui_->settle();
  const auto focused_retry = ui_->focused();
  ASSERT_TRUE(focused_retry) << ui_->describe();
  EXPECT_EQ(focused_retry->label, "Повторить экспорт с прежними настройками");
  const auto at = std::find_if(seen.begin(), seen.end(), [&](const Stop& s) { return same(s, *cancel); });
  ASSERT_NE(at, seen.end());
  ui_->key(SDLK_TAB);
  const auto after = ui_->focused();
  const Stop& next = at + 1 == seen.end() ? seen.front() : *(at + 1);
  EXPECT_TRUE(after && same(*after, next)) << "Tab from the retry came to " << (after ? name(*after) : "no focus")
                                           << ", not " << name(next);

  // A finished job and a cancelled one: their buttons are stops too.
  velko::test::write_file(gate_.path() / "release", "");
  ASSERT_TRUE(ui_->frames_until([&] { return jobs[1].status.is<JobStatus::Done>(); }));
  ui_->settle();
  check_round(tab_round(), {"Повторить экспорт с прежними настройками", "На YouTube", "Открыть папку"});
  const auto retry = ui_->find("Повторить экспорт с прежними настройками");
  ASSERT_TRUE(retry);
  ASSERT_TRUE(tab_to_stop(*retry));
  ui_->key(SDLK_RETURN);
  ASSERT_TRUE(ui_->frames_until([&] { return jobs[0].status.is<JobStatus::Done>(); }))
      << "Enter did not run the cancelled job again";
  EXPECT_EQ(started_runs(), 3u);
}

// Whatever comes above the jobs while the pointer rests on a running job's
// cancel button (an import's block, a failed file's problem line), the job's
// row stays where it is, whole, and the click the user aimed at it cancels
// that job a moment later or a second later; nothing else happens. Once the
// pointer leaves, the blocks show above the jobs in their order, and the jobs
// are not cut short.
TEST_F(ExportWindow, TheJobUnderARestingPointerStaysAndItsCancelLands) {
  import_with_segments("клип.mp4", {seg(0, 300), seg(300, 600)});
  open_export();
  press("Сохранить");
  auto& jobs = app().export_queue.jobs;
  ASSERT_EQ(jobs.size(), 2u);
  ASSERT_TRUE(ui_->frames_until([&] {
    return started_runs() == 2 && jobs[0].status.is<JobStatus::Running>() && jobs[1].status.is<JobStatus::Running>();
  }));
  ui_->settle();

  // The cancel button on the card of a job, found by the card's title.
  const auto cancel_of = [&](std::size_t k) -> std::optional<ui::AccessNode> {
    const auto card = ui_->find(jobs[k].title, AccessRole::Label);
    if (!card) return std::nullopt;
    for (const auto& b : ui_->find_all("Отменить задание"))
      if (b.min.y <= card->max.y && b.max.y >= card->min.y) return b;
    return std::nullopt;
  };
  // Shown whole: inside the list's and the window's visible part.
  const auto whole = [&](const ui::AccessNode& n) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && std::string_view(w->Name).find("velko-export-jobs-list") != std::string_view::npos)
        return w->InnerClipRect.Contains(ImRect(n.min, n.max));
    return false;
  };
  const auto failing_file = [&](std::string_view name) {
    const fs::path f = media_.path() / platform::path_from_utf8(name);
    velko::test::write_file(f, "это не видео\n");
    return f;
  };
  const auto failures = [&] { return app().import_failures.size(); };
  const auto shot = [&](const std::string& name) {
    if (const char* dir = std::getenv("VELKO_SHOT_DIR")) {
      EXPECT_TRUE(velko::test::save_window_png(ui_->window(), std::string(dir) + "/" + name + ".png"));
    }
  };

  struct Case {
    std::size_t job;
    std::chrono::milliseconds delay;
    const char* file;
  };
  for (const Case c : {Case{0, std::chrono::milliseconds(100), "text.mp4"},
                       Case{1, std::chrono::milliseconds(1000), "заметки.mp4"}}) {
    SCOPED_TRACE(c.file);
    const auto aimed = cancel_of(c.job);
    ASSERT_TRUE(aimed) << ui_->describe();
    ASSERT_TRUE(whole(*aimed)) << "the job's cancel button is cut short before anything came";
    const ImVec2 aim = velko::test::centre(*aimed);
    ui_->move_to(aim);
    const std::size_t failed_before = failures();
    // Every frame painted while the import runs and fails shows the same
    // button, whole, under the pointer.
    int moved = 0;
    const auto still = [&] {
      const auto b = cancel_of(c.job);
      if (!b || b->min.x != aimed->min.x || b->min.y != aimed->min.y || !whole(*b)) ++moved;
    };
    ui_->drop_files({failing_file(c.file)});
    still();
    ASSERT_TRUE(ui_->frames_until([&] {
      still();
      return failures() == failed_before + 1 && app().import_batches.empty();
    }));
    ui_->settle();
    still();
    EXPECT_EQ(moved, 0) << "the job's row moved or was cut while the pointer rested on it\n" << ui_->describe();
    shot(std::string("jobs-resting-") + std::to_string(c.job));

    const std::size_t opened = shell_->calls.size();
    ui_->wait(c.delay);
    ui_->click_at_once(aim);
    ASSERT_TRUE(ui_->frames_until([&] { return jobs[c.job].status.is<JobStatus::Cancelled>(); }))
        << "the click did not cancel the job";
    ui_->settle();
    EXPECT_EQ(failures(), failed_before + 1) << "the click hid the problems";
    EXPECT_EQ(shell_->calls.size(), opened);
    EXPECT_EQ(jobs.size(), 2u);
    if (c.job == 0) {
      EXPECT_TRUE(jobs[1].status.is<JobStatus::Running>()) << "the other job was touched";
    }

    // The pointer leaves: the problems come above the jobs, the jobs whole.
    ui_->move_to(ImVec2(20, 690));
    ui_->settle();
    shot(std::string("jobs-settled-") + std::to_string(c.job));
    const auto problems = ui_->find("Проблемы с файлами и настройками");
    const auto header = ui_->find_containing("Задания · 2");
    ASSERT_TRUE(problems && header) << ui_->describe();
    EXPECT_LT(problems->max.y, header->min.y) << "the blocks lost their order";
    if (const auto other = cancel_of(1 - c.job)) {
      EXPECT_TRUE(whole(*other)) << "a running job is cut short";
    }
  }
  EXPECT_TRUE(jobs[0].status.is<JobStatus::Cancelled>());
  EXPECT_TRUE(jobs[1].status.is<JobStatus::Cancelled>());
  EXPECT_EQ(started_runs(), 2u) << "a cancelled job ran again";
}

// A job that ends under the resting pointer turns its cancel button into the
// folder button, which does not open the folder for the click meant for the
// cancel; once it has been there a moment, or the pointer moved onto it, it
// takes the click.
TEST_F(ExportWindow, AButtonThatCameUnderTheRestingPointerTakesNoClickAtOnce) {
  import_with_segments("клип.mp4", {seg(0, 300), seg(300, 600)});
  open_export();
  press("Сохранить");
  auto& jobs = app().export_queue.jobs;
  ASSERT_EQ(jobs.size(), 2u);
  ASSERT_TRUE(ui_->frames_until([&] {
    return started_runs() == 2 && jobs[0].status.is<JobStatus::Running>() && jobs[1].status.is<JobStatus::Running>();
  }));
  ui_->settle();
  ASSERT_TRUE(shell_);

  // The jobs end while the pointer rests on the lower cancel button.
  ui_->move_to(ui_->centre_of("Отменить задание", -1));
  const ImVec2 rest = ui_->centre_of("Отменить задание", -1);
  velko::test::write_file(gate_.path() / "release", "");
  ASSERT_TRUE(ui_->frames_until(
      [&] { return jobs[0].status.is<JobStatus::Done>() && jobs[1].status.is<JobStatus::Done>(); }));
  ui_->settle();
  const auto folder = ui_->find_all("Открыть папку");
  ASSERT_EQ(folder.size(), 2u) << ui_->describe();
  ASSERT_TRUE(folder.back().min.x <= rest.x && rest.x <= folder.back().max.x && folder.back().min.y <= rest.y &&
              rest.y <= folder.back().max.y)
      << "the folder button is not where the cancel button was\n" << ui_->describe();
  const std::size_t opened = shell_->calls.size();
  ui_->click_at_once(rest);
  EXPECT_EQ(shell_->calls.size(), opened) << "the click meant for the cancel opened the folder";
  ui_->wait(ui::AimGuard::kSettle);
  ui_->click_at_once(rest);
  EXPECT_EQ(shell_->calls.size(), opened + 1) << "the folder button took no click";

  // A pointer that moves onto a control has aimed at it: the click counts at once.
  ui_->move_to(ImVec2(rest.x - 40, rest.y));
  ui_->click_at_once(rest);
  EXPECT_EQ(shell_->calls.size(), opened + 2);
}

}  // namespace
}  // namespace velko::app
