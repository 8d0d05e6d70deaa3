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

namespace velko::ui {

std::uint32_t JoinView::key_of(const std::filesystem::path& path) {
  if (const auto* known = spellings_.find(path.native())) return known->second;
  std::filesystem::path::string_type key = platform::windows_path_key(path);
  std::uint32_t id = 0;
  if (const auto* found = ids_.find(key)) {
    id = found->second;
  } else {
    id = static_cast<std::uint32_t>(keys_.size());
    ids_.insert({std::move(key), id});
    keys_.emplace_back();
  }
  spellings_.insert({path.native(), id});
  return id;
}

void JoinView::append_video(std::size_t index, const media::MediaList& library) {
  const std::uint32_t id = key_of(library[index].path);
  video_keys_.push_back(id);
  Key& k = keys_[id];
  if (k.videos++ == 0) {
    k.first_video = static_cast<std::uint32_t>(index);
    // Paths listed before their video came now have a row, somewhere in the order.
    if (k.listed > 0) videos_stale_ = true;
  }
  if (k.listed == 0 && !excluded_stale_) excluded_.push_back(&library[index]);
}

void JoinView::append_path(std::size_t index, std::uint32_t id, const media::MediaList& library) {
  path_keys_.push_back(id);
  Key& k = keys_[id];
  if (k.listed++ == 0 && k.videos > 0) excluded_stale_ = true;
  if (k.videos > 0 && !videos_stale_) {
    videos_.push_back(JoinEntry{&library[k.first_video], index});
    ++videos_changes_;
  }
}

void JoinView::forget_library() {
  video_keys_.clear();
  for (Key& k : keys_) {
    k.first_video = kNone;
    k.videos = 0;
  }
  videos_stale_ = excluded_stale_ = true;
}

void JoinView::rekey_list(const JoinList& list) {
  path_keys_.clear();
  for (Key& k : keys_) k.listed = 0;
  path_keys_.reserve(list.paths.size());
  for (const auto& p : list.paths) {
    const std::uint32_t id = key_of(p);
    path_keys_.push_back(id);
    ++keys_[id].listed;
  }
  videos_stale_ = excluded_stale_ = true;
}

void JoinView::rebuild(const JoinList& list, const media::MediaList& library) {
  if (videos_stale_) {
    videos_.clear();
    for (std::size_t i = 0; i < list.paths.size(); ++i)
      if (const Key& k = keys_[path_keys_[i]]; k.videos > 0) videos_.push_back(JoinEntry{&library[k.first_video], i});
    videos_stale_ = false;
    ++videos_changes_;
  }
  if (excluded_stale_) {
    excluded_.clear();
    for (std::size_t i = 0; i < library.size(); ++i)
      if (keys_[video_keys_[i]].listed == 0) excluded_.push_back(&library[i]);
    excluded_stale_ = false;
  }
}

void JoinView::remember(const JoinList& list, const media::MediaList& library) {
  list_edits_ = list.edits;
  if (list.paths.empty()) {
    first_path_.clear();
    last_path_.clear();
  } else {
    if (list.paths.front().native() != first_path_) first_path_ = list.paths.front().native();
    if (list.paths.back().native() != last_path_) last_path_ = list.paths.back().native();
  }
  first_video_ = library.empty() ? nullptr : &library.front();
}

void JoinView::update(const JoinList& list, const media::MediaList& library) {
  // The library only grows behind the view's back; anything else (a test's
  // new library) is taken in again.
  const bool replaced = library.size() < video_keys_.size() ||
                        (!video_keys_.empty() && (library.empty() || &library.front() != first_video_));
  if (replaced) forget_library();
  for (std::size_t i = video_keys_.size(); i < library.size(); ++i) append_video(i, library);
  const std::size_t seen = path_keys_.size();
  const bool same_ends = seen == 0 || (list.paths.size() >= seen && list.paths.front().native() == first_path_ &&
                                       list.paths[seen - 1].native() == last_path_);
  if (list.edits != list_edits_ || !same_ends)
    rekey_list(list);
  else
    for (std::size_t i = path_keys_.size(); i < list.paths.size(); ++i) append_path(i, key_of(list.paths[i]), library);
  rebuild(list, library);
  remember(list, library);
}

void JoinView::library_erased(std::size_t index, JoinList& list, const media::MediaList& library) {
  if (index < video_keys_.size() && video_keys_.size() == library.size() + 1) {
    const std::uint32_t id = video_keys_[index];
    video_keys_.erase(video_keys_.begin() + static_cast<std::ptrdiff_t>(index));
    Key& k = keys_[id];
    const bool was_first = k.first_video == index;
    --k.videos;
    // The videos after it move up by one.
    for (Key& other : keys_)
      if (other.first_video != kNone && other.first_video > index) --other.first_video;
    if (k.videos == 0) {
      k.first_video = kNone;
    } else if (was_first) {
      for (std::size_t i = index; i < video_keys_.size(); ++i)
        if (video_keys_[i] == id) {
          k.first_video = static_cast<std::uint32_t>(i);
          break;
        }
    }
    // The others' records moved within the library.
    videos_stale_ = excluded_stale_ = true;
    first_video_ = library.empty() ? nullptr : &library.front();
  } else {
    forget_library();
  }
  update(list, library);
  // Paths that no library video answers any more leave the order.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.paths.size(); ++i) {
    const std::uint32_t id = path_keys_[i];
    if (keys_[id].videos == 0) {
      --keys_[id].listed;
      continue;
    }
    if (kept != i) {
      list.paths[kept] = std::move(list.paths[i]);
      path_keys_[kept] = id;
    }
    ++kept;
  }
  if (kept != list.paths.size()) {
    list.paths.resize(kept);
    path_keys_.resize(kept);
    videos_stale_ = true;
  }
  rebuild(list, library);
  remember(list, library);
}

bool JoinView::add(JoinList& list, const media::MediaList& library, const std::filesystem::path& path) {
  update(list, library);
  const std::uint32_t id = key_of(path);
  if (keys_[id].listed > 0) return false;
  list.paths.push_back(path);
  append_path(list.paths.size() - 1, id, library);
  rebuild(list, library);
  remember(list, library);
  return true;
}

void JoinView::fill(JoinList& list, const media::MediaList& library) {
  update(list, library);
  fill_join_list(list, library);
  path_keys_ = video_keys_;
  for (Key& k : keys_) k.listed = 0;
  for (const std::uint32_t id : path_keys_) ++keys_[id].listed;
  videos_stale_ = excluded_stale_ = true;
  rebuild(list, library);
  remember(list, library);
}

void JoinView::apply(JoinList& list, const media::MediaList& library, const JoinRowAction& action) {
  update(list, library);
  const std::size_t i = action.index;
  if (i >= list.paths.size()) return;
  if (action.kind == JoinRowAction::Kind::Remove) {
    const std::uint32_t id = path_keys_[i];
    list.paths.erase(list.paths.begin() + static_cast<std::ptrdiff_t>(i));
    path_keys_.erase(path_keys_.begin() + static_cast<std::ptrdiff_t>(i));
    if (--keys_[id].listed == 0 && keys_[id].videos > 0) excluded_stale_ = true;
    videos_stale_ = true;
  } else {
    if (action.delta != -1 && action.delta != 1) return;
    // The rows are in list order.
    const auto it = std::lower_bound(videos_.begin(), videos_.end(), i,
                                     [](const JoinEntry& e, std::size_t at) { return e.path_index < at; });
    if (it == videos_.end() || it->path_index != i) return;
    const auto row = static_cast<std::size_t>(it - videos_.begin());
    if (action.delta < 0 ? row == 0 : row + 1 >= videos_.size()) return;
    JoinEntry& other = videos_[action.delta < 0 ? row - 1 : row + 1];
    std::swap(list.paths[i], list.paths[other.path_index]);
    std::swap(path_keys_[i], path_keys_[other.path_index]);
    // Each place keeps its row; the two rows trade their videos.
    std::swap(it->media, other.media);
    ++videos_changes_;
  }
  rebuild(list, library);
  remember(list, library);
}

const JoinView::Facts& JoinView::facts(const media::EncoderSet& encoders, bool avx2) {
  if (facts_at_ == videos_changes_ && facts_encoders_ == encoders && facts_avx2_ == avx2) return facts_;
  facts_.compatible = streams_compatible(videos_);
  facts_.av1 = join_av1_available(videos_, encoders, avx2);
  facts_.durations_known = all_durations_known(videos_);
  facts_.note = join_list_note(videos_);
  facts_at_ = videos_changes_;
  facts_encoders_ = encoders;
  facts_avx2_ = avx2;
  return facts_;
}

}  // namespace velko::ui
