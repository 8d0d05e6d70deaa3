/*
 * Decides what the export window shows and allows, without drawing: the fixed tables of tabs,
 * codec, quality, folder and file-count choices and split presets, the checks on segments and on
 * the split interval, and each main button's enabled state with its reason. segments_valid and
 * av1_available feed export_available, which with the codec feeds segments_button. One Result from
 * parse_split_interval is meant to be passed to split_estimate, selected_split_preset,
 * split_interval_note and split_button, so a single parse serves the whole Split mode. The tab and
 * preset tables are function-local statics built on first use and returned by reference.
 */
#include "ui/export/export_rules.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "export/requests.hpp"
#include "media/timecode.hpp"
#include "platform/os.hpp"

namespace velko::ui {

using exporting::CodecChoice;
using exporting::OutputLocation;

namespace {

constexpr std::string_view kAv1Hover =
    "Обычно даёт меньший файл. Кодирование дольше, для просмотра нужна поддержка AV1.";
constexpr std::string_view kH264Hover = "Перекодирование в H.264 с точными границами.";
constexpr std::string_view kCopyHover = "Копировать потоки без перекодирования: быстро и без потери качества.";

}  // namespace

const std::array<ModeTab, 3>& export_mode_tabs() {
  // Built once on first call; the returned reference stays valid for the whole program.
  static const std::array<ModeTab, 3> tabs = {{
      {ExportMode::Segments, "Отрезки", "Настройки отрезков"},
      {ExportMode::Join, "Склейка", "Склейка целых видео"},
      {ExportMode::Split, "Разделение", "Разделение видео на части"},
  }};
  return tabs;
}

bool segments_valid(const std::vector<Segment>& segments, std::optional<std::uint64_t> duration_ms) {
  // An empty list passes even when the duration is unknown.
  if (segments.empty()) return true;
  if (!duration_ms) return false;
  const std::uint64_t duration = *duration_ms;
  for (const Segment& s : segments) {
    std::uint64_t start = s.start_ms;
    // A pending text replaces the stored value, and text that does not parse fails the whole list.
    if (s.start_text) {
      const auto v = media::parse_timecode(*s.start_text);
      if (!v) return false;
      start = *v;
    }
    std::uint64_t end = s.end_ms.value_or(duration);
    if (s.end_text) {
      const auto v = media::parse_timecode(*s.end_text);
      if (!v) return false;
      end = *v;
    }
    // E.g. a 60000 ms video: start 0 with no end gives end 60000 and passes; an end text parsing
    // to 90000 fails, as does start == end.
    if (!(start < end && end <= duration)) return false;
  }
  return true;
}

bool av1_available(const media::EncoderSet& encoders, std::uint32_t width, std::uint32_t height, bool avx2) {
  return media::choose_av1_encoder(encoders.svt_av1, encoders.aom_av1, width, height, avx2) != media::Av1Encoder::None;
}

bool export_available(bool segments_ok, CodecChoice codec, bool av1_ok) {
  // Only the AV1 choice also needs an encoder.
  return codec == CodecChoice::Av1 ? segments_ok && av1_ok : segments_ok;
}

std::array<RowChoice, 3> codec_choices(bool av1_ok) {
  return {{
      {"Копировать", kCopyHover, true},
      {"H.264", kH264Hover, true},
      {"AV1", av1_ok ? kAv1Hover : kAv1Missing, av1_ok},
  }};
}

NoteText codec_note(CodecChoice codec, bool av1_ok) {
  switch (codec) {
    case CodecChoice::Copy:
      return {"Начало может сдвинуться к ключевому кадру", "Начало может сдвинуться к предыдущему ключевому кадру."};
    case CodecChoice::H264:
      return {"Точная обрезка и совместимость с большинством плееров", std::string(kH264Hover)};
    case CodecChoice::Av1:
      break;
  }
  // AV1 falls out of the switch; the note changes with availability while the hover keeps the AV1
  // description.
  if (av1_ok) return {"Обычно меньше файл, дольше кодирование", std::string(kAv1Hover)};
  return {std::string(kAv1Missing), std::string(kAv1Hover)};
}

std::array<RowChoice, 3> quality_choices(CodecChoice codec) {
  if (codec == CodecChoice::Copy) {
    constexpr std::string_view shared = "Качество применяется при перекодировании в H.264 или AV1.";
    // For Copy all three are disabled and share one hover.
    return {{{"Компактно", shared, false}, {"Баланс", shared, false}, {"Высокое", shared, false}}};
  }
  return {{
      {"Компактно", "Меньше файл, заметнее сжатие.", true},
      {"Баланс", "Разумный размер и качество.", true},
      {"Высокое", "Лучшее качество, больше файл.", true},
  }};
}

std::array<RowChoice, 3> folder_choices() {
  return {{
      {"Рядом с видео", "Сохранить рядом с исходным видео.", true},
      {"В Velko", "Отдельная папка Velko рядом с видео.", true},
      {"Другая…", "Выбрать произвольную папку.", true},
  }};
}

std::size_t folder_choice_index(const OutputLocation& output) {
  switch (output.kind) {
    case OutputLocation::Kind::NextToVideo: return 0;
    case OutputLocation::Kind::VelkoFolder: return 1;
    case OutputLocation::Kind::Custom: return 2;
  }
  // Reached only for a kind outside the enum.
  return 0;
}

std::optional<OutputLocation> folder_choice_clicked(std::size_t index) {
  switch (index) {
    case 0: return OutputLocation::next_to_video();
    case 1: return OutputLocation::velko_folder();
    default: break;
  }
  // Index 2, or any larger one, returns nothing, which tells the caller to ask for a folder.
  return std::nullopt;
}

std::optional<std::filesystem::path> output_folder(const ExportSettings& settings, const media::MediaInfo* source) {
  // With a source, resolve_output_dir decides whatever the kind; without one only a non-empty
  // custom path counts.
  if (source) return exporting::resolve_output_dir(settings, source->path);
  if (settings.output.kind == OutputLocation::Kind::Custom && !settings.output.custom.empty())
    return settings.output.custom;
  return std::nullopt;
}

NoteText folder_line(const ExportSettings& settings, const media::MediaInfo* source) {
  const auto folder = output_folder(settings, source);
  if (!folder || folder->empty()) return {"—", "Папка не выбрана"};
  std::string text = platform::path_to_utf8(*folder);
  return {text, text};
}

std::string_view result_container_label(const media::MediaInfo& media, CodecChoice codec) {
  return exporting::needs_matroska(media, codec) ? "MKV" : "MP4";
}

std::array<RowChoice, 2> file_count_choices() {
  return {{
      {"Отдельные файлы", "Каждый отрезок сохранится отдельным файлом.", true},
      {"Один файл", "Отрезки склеятся в один файл по порядку списка.", true},
  }};
}

MainButtonState segments_button(bool export_ok, CodecChoice codec, bool av1_ok) {
  const bool av1_missing = codec == CodecChoice::Av1 && !av1_ok;
  // The AV1 reason is checked before the general one so the user sees the specific cause.
  if (export_ok && !av1_missing) return {true, {}};
  if (av1_missing) return {false, "Выберите другой режим: AV1 недоступен."};
  return {false, "Экспорт сейчас недоступен."};
}

const std::array<SplitPreset, 3>& split_presets() {
  static const std::array<SplitPreset, 3> presets = {{
      {"5 мин", "Интервал 5 минут.", 300000},
      {"10 мин", "Интервал 10 минут.", 600000},
      {"30 мин", "Интервал 30 минут.", 1800000},
  }};
  return presets;
}

Result<std::uint64_t> parse_split_interval(std::string_view interval_text) {
  const auto v = media::parse_timecode(text::trim(interval_text));
  // Parse failure is reported before the zero check; zero is rejected because split_estimate
  // divides by the interval.
  if (!v) return fail("Укажите интервал в формате HH:MM:SS.mmm.");
  if (*v == 0) return fail("Интервал должен быть больше нуля.");
  return *v;
}

Result<std::uint64_t> parse_split_interval(const SplitSettings& split) {
  return parse_split_interval(split.interval_text);
}

// A zero duration counts as unknown, as an absent one does.
bool duration_known(std::optional<std::uint64_t> duration_ms) { return duration_ms && *duration_ms > 0; }

std::string split_estimate(std::optional<std::uint64_t> duration_ms, const Result<std::uint64_t>& interval) {
  if (!duration_known(duration_ms) || !interval) return "Частей: —";
  const std::uint64_t d = *duration_ms, i = *interval;
  // Rounds up: d = 1500000 and i = 600000 give 2 + 1 = 3 parts, the last 300000 long.
  const std::uint64_t parts = d / i + (d % i != 0 ? 1 : 0);
  return fmt::format("Частей: {} · последняя может быть короче", parts);
}

std::optional<std::size_t> selected_split_preset(const Result<std::uint64_t>& interval) {
  if (!interval) return std::nullopt;
  const auto& presets = split_presets();
  for (std::size_t i = 0; i < presets.size(); ++i)
    if (presets[i].ms == *interval) return i;
  return std::nullopt;
}

std::string canonical_interval_text(const std::string& text) {
  const auto v = media::parse_timecode(text::trim(text));
  // Text that does not parse is returned untouched so the user's typing is not lost.
  return v ? media::format_timecode(*v) : text;
}

std::optional<NoteText> split_interval_note(std::optional<std::uint64_t> duration_ms,
                                            const Result<std::uint64_t>& interval) {
  // An unknown duration takes precedence over an interval error.
  if (!duration_known(duration_ms))
    return NoteText{"Длительность видео неизвестна — разделение недоступно.",
                    "Для разделения нужна известная положительная длительность исходника."};
  if (!interval)
    return NoteText{interval.error(), "Используйте формат HH:MM:SS.mmm; интервал должен быть больше нуля."};
  return std::nullopt;
}

MainButtonState split_button(std::optional<std::uint64_t> duration_ms, const Result<std::uint64_t>& interval,
                             CodecChoice codec, bool av1_ok) {
  // Reasons are checked in order: duration, then interval, then AV1.
  if (!duration_known(duration_ms)) return {false, "Длительность видео неизвестна — разделение недоступно."};
  if (!interval) return {false, "Укажите положительный интервал в формате HH:MM:SS.mmm."};
  if (codec == CodecChoice::Av1 && !av1_ok) return {false, "AV1 недоступен."};
  return {true, {}};
}

}  // namespace velko::ui
