// The export window's and the jobs panel's requests: the checks before a job is
// queued, the folder picker, cancel and retry, result folders and the upload form.
#include <fmt/format.h>

#include <system_error>
#include <type_traits>

#include "app/app.hpp"
#include "export/requests.hpp"
#include "media/join_key.hpp"
#include "media/timecode.hpp"
#include "platform/os.hpp"
#include "platform/path_compare.hpp"
#include "ui/export/export_rules.hpp"
#include "ui/youtube/youtube_state.hpp"

namespace velko::app {

namespace fs = std::filesystem;

namespace {

// An unknown duration and a zero duration both count as not positive.
bool positive_duration(const media::MediaInfo& m) { return m.duration_ms && *m.duration_ms > 0; }

// The error_code overload makes a missing or unreadable path read as false instead of throwing; an
// empty path is false too.
bool existing_directory(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

}  // namespace

// False when no probe was supplied in deps_, so every AV1 choice below then assumes no AVX2.
bool App::avx2() const { return deps_.cpu_has_avx2 && deps_.cpu_has_avx2(); }

void App::run_export_action(ui::ExportAction action) {
  namespace ea = ui::export_action;
  std::visit(
      [this](auto&& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, ea::RunExport>) {
          // A message means the request was refused: it is logged as an error and kept for the
          // export window, which stays open. No message means a job was queued, so the window
          // closes and any earlier message is cleared.
          if (std::optional<std::string> message = run_export()) {
            ui::log_push(log, ui::LogLevel::Error, *message);
            export_message = std::move(message);
          } else {
            export_message.reset();
            export_window_open = false;
          }
        } else if constexpr (std::is_same_v<T, ea::CloseExportWindow>) {
          export_window_open = false;
        } else if constexpr (std::is_same_v<T, ea::PickOutputFolder>) {
          pick_output_folder();
        } else if constexpr (std::is_same_v<T, ea::AddJoinVideos>) {
          open_add_video_dialog(true);
        } else if constexpr (std::is_same_v<T, ea::CancelJob>) {
          // Only a job still running takes the request; a second one changes nothing.
          if (exporting::cancel_export_job(export_queue, a.job_id)) export_queue.repaint.request();
        } else if constexpr (std::is_same_v<T, ea::OpenFolder>) {
          open_result_folder(a.folder);
        } else if constexpr (std::is_same_v<T, ea::UploadToYouTube>) {
          ui::set_upload_file(youtube_state, std::move(a.file));
        } else if constexpr (std::is_same_v<T, ea::RetryJob>) {
          // Without located tools a retry request does nothing.
          if (tools) exporting::retry_export_job(export_queue, *tools, a.job_id);
        }
      },
      action);
}

std::optional<std::string> App::run_export() {
  // Checked once for every mode, so the per-mode runners dereference tools without checking again.
  // Each runner returns a sentence for the user, or nullopt once a job is queued.
  if (!tools) return std::string("FFmpeg не найден.");
  switch (export_mode) {
    case ui::ExportMode::Segments:
      return run_segments_export();
    case ui::ExportMode::Join:
      return run_join_export();
    // Any mode other than Segments and Join runs as a split.
    default:
      return run_split_export();
  }
}

std::optional<std::string> App::run_segments_export() {
  if (!selected || *selected >= library.size()) return std::string("Выберите видео для экспорта.");
  const media::MediaInfo& media = library[*selected];
  // A selected item without a segment list exports as if it had no segments; the static empty
  // vector lets the reference bind without a copy.
  static const std::vector<ui::Segment> kNone;
  const std::vector<ui::Segment>& segments =
      *selected < segment_lists.size() ? segment_lists[*selected].segments : kNone;
  // Empty when any segment's start or end does not fit the video's duration; the whole request is
  // then refused.
  const auto ranges = ui::segments_to_ranges(segments, media.duration_ms);
  if (!ranges) return std::string("Проверьте начало и конец каждого отрезка.");
  std::vector<exporting::ExportItem> items;
  items.reserve(ranges->size());
  for (const auto& [start, end] : *ranges) {
    // Each range becomes its own item. The first item that fails to build ends the request with
    // its error, so nothing is queued.
    auto item =
        exporting::build_export_item(media, start, end, segment_settings, encoders.svt_av1, encoders.aom_av1, avx2());
    if (!item) return item.error();
    items.push_back(std::move(item).value());
  }
  // An empty list is refused by the queue with its own sentence: no job is ever empty.
  const std::size_t count = items.size();
  if (Status st = exporting::queue_segment_export(export_queue, *tools, media.file_name, std::move(items),
                                                  segment_settings);
      !st)
    return st.error();
  ui::log_push(log, ui::LogLevel::Info, fmt::format("В очередь добавлен экспорт «{}», отрезков {}", media.file_name, count));
  return std::nullopt;
}

// Resolves the join list's paths to library entries in list order. A path no longer in the library
// is dropped, so the result can be shorter than the list. The pointers stay valid only until the
// library vector changes.
std::vector<const media::MediaInfo*> App::join_sources() {
  std::vector<const media::MediaInfo*> sources;
  sources.reserve(join_list.paths.size());
  for (const fs::path& p : join_list.paths)
    if (const std::optional<std::size_t> i = library_index(p)) sources.push_back(&library[*i]);
  return sources;
}

std::optional<std::string> App::run_join_export() {
  const std::vector<const media::MediaInfo*> sources = join_sources();
  // Counted after dropping missing paths: a list of three whose two videos were removed from the
  // library is refused here.
  if (sources.size() < 2) return std::string("Добавьте в склейку хотя бы два видео.");
  for (const media::MediaInfo* m : sources)
    if (!positive_duration(*m)) return std::string("У всех видео должна быть известна положительная длительность.");
  const exporting::ExportSettings& settings = join_list.settings;
  // Copy needs every source to share a stream format; AV1 needs an encoder usable for all sources
  // with the available encoders and AVX2; other codecs pass without a check.
  switch (settings.codec) {
    case exporting::CodecChoice::Copy:
      if (!media::same_stream_format(sources))
        return std::string("Потоки видео несовместимы для быстрой склейки. Выберите H.264.");
      break;
    case exporting::CodecChoice::Av1:
      if (!exporting::av1_possible(sources, encoders.svt_av1, encoders.aom_av1, avx2()))
        return std::string("AV1 недоступен для этой склейки. Выберите H.264.");
      break;
    default:
      break;
  }
  if (Status st = exporting::queue_join_videos(export_queue, *tools, sources, settings, encoders.svt_av1,
                                               encoders.aom_av1, avx2());
      !st)
    return st.error();
  ui::log_push(log, ui::LogLevel::Info, fmt::format("В очередь добавлена склейка: {} видео", sources.size()));
  return std::nullopt;
}

std::optional<std::string> App::run_split_export() {
  if (!selected || *selected >= library.size()) return std::string("Выберите видео для разделения.");
  const media::MediaInfo& media = library[*selected];
  if (!positive_duration(media)) return std::string("Длительность видео неизвестна — разделение недоступно.");
  // A malformed interval returns the parser's own message.
  const Result<std::uint64_t> interval = ui::parse_split_interval(split_interval);
  if (!interval) return interval.error();
  // AV1 is checked against this video's width, height and AVX2 before queueing, so a split with no
  // usable AV1 encoder is refused here rather than in the queue.
  if (split_settings.codec == exporting::CodecChoice::Av1 &&
      media::choose_av1_encoder(encoders.svt_av1, encoders.aom_av1, media.width, media.height, avx2()) ==
          media::Av1Encoder::None)
    return std::string("AV1 недоступен для выбранного видео.");
  if (Status st = exporting::queue_split(export_queue, *tools, media, *interval, split_settings, encoders.svt_av1,
                                         encoders.aom_av1);
      !st)
    return st.error();
  ui::log_push(log, ui::LogLevel::Info,
               fmt::format("В очередь добавлено разделение «{}» по {}", media.file_name, media::format_timecode(*interval)));
  return std::nullopt;
}

// Opens a folder picker titled by mode. It starts in the folder the mode's settings would export
// to when that folder exists, otherwise beside the source video.
void App::pick_output_folder() {
  platform::PickFolderDialog d;
  d.owner = owner_window_;
  exporting::ExportSettings* settings = nullptr;
  const media::MediaInfo* source = nullptr;
  const bool have = selected && *selected < library.size();
  switch (export_mode) {
    case ui::ExportMode::Segments:
      d.title = "Папка для экспорта";
      settings = &segment_settings;
      source = have ? &library[*selected] : nullptr;
      break;
    case ui::ExportMode::Join: {
      d.title = "Папка для склейки";
      settings = &join_list.settings;
      const auto sources = join_sources();
      // The first resolvable join source chooses the start folder; with none, the dialog opens
      // without one.
      source = sources.empty() ? nullptr : sources.front();
      break;
    }
    default:
      d.title = "Папка для разделения";
      settings = &split_settings;
      // Split returns without a dialog when nothing is selected, while Segments still opens it
      // with no source.
      if (!have) return;  // nothing to split: no dialog
      source = &library[*selected];
      break;
  }
  if (source) {
    // When this folder does not exist yet, the source file's parent is offered instead; a bare
    // file name with no parent leaves start_folder unset.
    const fs::path out = exporting::resolve_output_dir(*settings, source->path);
    if (existing_directory(out))
      d.start_folder = out;
    else if (source->path.has_parent_path())
      d.start_folder = source->path.parent_path();
  }
  platform::DialogResult r = dialogs->pick_folder(d);
  switch (r.kind) {
    case platform::DialogResult::Kind::Cancelled:
      break;
    case platform::DialogResult::Kind::Failed:
      // The window covers the problem list: the reason shows in the window.
      ui::log_push(log, ui::LogLevel::Error, r.message);
      export_message = std::move(r.message);
      break;
    case platform::DialogResult::Kind::Chosen:
      // Only the first chosen path is used, and a Chosen result with no paths leaves the output
      // unchanged. The choice goes to the settings of the mode active when the dialog opened.
      if (!r.paths.empty()) settings->output = exporting::OutputLocation::custom_folder(std::move(r.paths.front()));
      break;
  }
}

// OpenAddVideo is the one kind handled here rather than by the player; every other kind goes to
// perform_player_action with a freshly built context.
void App::perform_transport(const media::PlayerAction& action) {
  if (action.kind == media::PlayerAction::Kind::None) return;
  if (action.kind == media::PlayerAction::Kind::OpenAddVideo) {
    open_add_video_dialog(false);
    return;
  }
  media::PlayerContext ctx = player_context();
  media::perform_player_action(player, action, ctx);
}

}  // namespace velko::app
