#include "ui/export/join_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "export/requests.hpp"
#include "media/join_key.hpp"
#include "media/timecode.hpp"
#include "platform/windows_path.hpp"

namespace velko::ui {

using exporting::CodecChoice;

namespace {

constexpr std::string_view kTooFewForChoice = "Добавьте в склейку минимум два видео.";
constexpr std::string_view kAv1JoinHover =
    "Обычно даёт меньший файл. Кодирование дольше, для просмотра нужна поддержка AV1. "
    "Используется первая аудиодорожка каждого файла.";
constexpr std::string_view kStreamsDiffer = "Копирование недоступно: потоки различаются.";
constexpr std::string_view kJoinCopyHover = "Быстрая склейка копирует потоки без потери качества.";

std::vector<const media::MediaInfo*> pointers(const std::vector<JoinEntry>& videos) {
  std::vector<const media::MediaInfo*> out;
  out.reserve(videos.size());
  for (const JoinEntry& e : videos) out.push_back(e.media);
  return out;
}

}  // namespace

void push_unique_path(std::vector<std::filesystem::path>& paths, const std::filesystem::path& path) {
  for (const auto& p : paths)
    if (platform::same_windows_path(p, path)) return;
  paths.push_back(path);
}

void append_imported_join_video(JoinList& list, const media::MediaInfo& media) { push_unique_path(list.paths, media.path); }

void fill_join_list(JoinList& list, const media::MediaList& library) {
  list.paths.clear();
  for (const auto& m : library) list.paths.push_back(m.path);
  list.initialised = true;
}

std::vector<JoinEntry> join_videos(const JoinList& list, const media::MediaList& library) {
  // By key, so that a long list against a long library costs their lengths, not their product.
  std::unordered_map<std::filesystem::path::string_type, const media::MediaInfo*> by_key;
  by_key.reserve(library.size());
  for (const auto& m : library) by_key.emplace(platform::windows_path_key(m.path), &m);
  std::vector<JoinEntry> out;
  out.reserve(list.paths.size());
  for (std::size_t i = 0; i < list.paths.size(); ++i)
    if (const auto it = by_key.find(platform::windows_path_key(list.paths[i])); it != by_key.end())
      out.push_back(JoinEntry{it->second, i});
  return out;
}

std::vector<const media::MediaInfo*> excluded_videos(const JoinList& list, const media::MediaList& library) {
  std::unordered_set<std::filesystem::path::string_type> listed;
  listed.reserve(list.paths.size());
  for (const auto& p : list.paths) listed.insert(platform::windows_path_key(p));
  std::vector<const media::MediaInfo*> out;
  for (const auto& m : library)
    if (!listed.contains(platform::windows_path_key(m.path))) out.push_back(&m);
  return out;
}

bool streams_compatible(const std::vector<JoinEntry>& videos) {
  return videos.size() >= 2 && media::same_stream_format(pointers(videos));
}

bool join_av1_available(const std::vector<JoinEntry>& videos, const media::EncoderSet& encoders, bool avx2) {
  if (videos.size() < 2) return false;
  return exporting::av1_possible(pointers(videos), encoders.svt_av1, encoders.aom_av1, avx2);
}

bool all_durations_known(const std::vector<JoinEntry>& videos) {
  return std::all_of(videos.begin(), videos.end(),
                     [](const JoinEntry& e) { return e.media->duration_ms && *e.media->duration_ms > 0; });
}

bool force_h264_for_join(ExportSettings& settings, const std::vector<JoinEntry>& videos, bool compatible) {
  if (videos.size() < 2 || compatible || settings.codec != CodecChoice::Copy) return false;
  settings.codec = CodecChoice::H264;
  return true;
}

void apply_join_row_action(JoinList& list, const std::vector<JoinEntry>& shown, const JoinRowAction& action) {
  if (action.index >= list.paths.size()) return;
  if (action.kind == JoinRowAction::Kind::Remove) {
    list.paths.erase(list.paths.begin() + static_cast<std::ptrdiff_t>(action.index));
    return;
  }
  if (action.delta != -1 && action.delta != 1) return;
  const auto it = std::find_if(shown.begin(), shown.end(),
                               [&](const JoinEntry& e) { return e.path_index == action.index; });
  if (it == shown.end()) return;
  const auto row = static_cast<std::size_t>(it - shown.begin());
  if (action.delta < 0 ? row == 0 : row + 1 >= shown.size()) return;
  const std::size_t other = shown[action.delta < 0 ? row - 1 : row + 1].path_index;
  if (other >= list.paths.size()) return;
  std::swap(list.paths[action.index], list.paths[other]);
}

std::string join_sources_title(std::size_t joined, std::size_t library_size) {
  return fmt::format("Источники · {} из {}", joined, library_size);
}

RowChoice restore_button(std::size_t library_size) {
  if (library_size == 0) return {"Восстановить", "В библиотеке нет видео.", false};
  return {"Восстановить", "Вернуть все источники в порядке импорта", true};
}

std::optional<NoteText> join_list_note(const std::vector<JoinEntry>& videos) {
  if (videos.size() < 2)
    return NoteText{"Добавьте в склейку хотя бы два видео.", "Для склейки нужны два или больше целых исходника."};
  for (const JoinEntry& e : videos) {
    if (!e.media->duration_ms || *e.media->duration_ms == 0)
      return NoteText{fmt::format("Неизвестна длительность: {}.", e.media->file_name),
                      "Склейка начнётся только при известной положительной длительности всех видео."};
  }
  return std::nullopt;
}

std::string excluded_title(std::size_t count) { return fmt::format("Не в списке · {}", count); }

NoteText join_row_duration(const media::MediaInfo& media) {
  if (media.duration_ms && *media.duration_ms > 0)
    return {media::format_timecode(*media.duration_ms), "Длительность исходника"};
  return {"—", "Длительность неизвестна"};
}

std::array<RowChoice, 3> join_codec_choices(std::size_t count, bool compatible, bool av1_ok) {
  const bool few = count < 2;
  return {{
      {"Копирование", few ? kTooFewForChoice : compatible ? "Копирование потоков без перекодирования." : kStreamsDiffer,
       compatible},
      {"H.264", "Точная склейка; звук — первая дорожка каждого файла.", true},
      {"AV1", few ? kTooFewForChoice : av1_ok ? kAv1JoinHover : kAv1Missing, av1_ok},
  }};
}

std::optional<NoteText> join_incompatible_note(std::size_t count, bool compatible) {
  if (count < 2 || compatible) return std::nullopt;
  return NoteText{std::string(kStreamsDiffer), "Копирование без перекодирования требует совпадения потоков и контейнера."};
}

NoteText join_codec_note(CodecChoice codec, std::size_t count, bool av1_ok) {
  switch (codec) {
    case CodecChoice::Copy:
      if (count < 2) return {"Копирование без перекодирования.", std::string(kJoinCopyHover)};
      return {"Потоки совместимы — копирование без перекодирования.", std::string(kJoinCopyHover)};
    case CodecChoice::H264:
      return {"Звук — первая дорожка каждого файла.",
              "Точная склейка H.264 использует первую аудиодорожку каждого исходника."};
    case CodecChoice::Av1:
      break;
  }
  if (count < 2 || av1_ok) return {"Меньше файл; звук — первая дорожка.", std::string(kAv1JoinHover)};
  return {std::string(kAv1Missing), std::string(kAv1JoinHover)};
}

MainButtonState join_button(std::size_t count, bool durations_known, CodecChoice codec, bool compatible, bool av1_ok) {
  if (count < 2) return {false, "Добавьте в склейку хотя бы два видео."};
  if (!durations_known) return {false, "У всех видео должна быть известна положительная длительность."};
  const bool codec_ok = codec == CodecChoice::H264 || (codec == CodecChoice::Copy && compatible) ||
                        (codec == CodecChoice::Av1 && av1_ok);
  if (!codec_ok) return {false, "Выбранный режим недоступен."};
  return {true, {}};
}

}  // namespace velko::ui
