/*
 * Rules of the Join list and a view that follows it incrementally. The free functions match list
 * paths to library records by Windows path key and derive the codec choices, notes and button
 * state. JoinView gives each distinct path key a numeric id whose slot is reused once freed, and
 * stores that id for each library record (video_keys_) and each list path (path_keys_); from these
 * it keeps the shown rows in list order, the library records left out, and counts of formats and
 * unknown durations. bring_up compares the list and library with what remember stored: small
 * appends are followed at once, while anything else is taken in again through step in budgeted
 * slices. The editing methods settle first, patch their structures, then call remember.
 */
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

// The rows' records in row order, as the format checks take them.
std::vector<const media::MediaInfo*> pointers(const std::vector<JoinEntry>& videos) {
  std::vector<const media::MediaInfo*> out;
  out.reserve(videos.size());
  for (const JoinEntry& e : videos) out.push_back(e.media);
  return out;
}

}  // namespace

void push_unique_path(PathList& paths, const std::filesystem::path& path) {
  // A linear scan per call, so building n paths this way costs O(n²) comparisons; JoinView::add
  // checks the key's listed count instead.
  for (const auto& p : paths)
    if (platform::same_windows_path(p, path)) return;
  paths.push_back(path);
}

void append_imported_join_video(JoinList& list, const media::MediaInfo& media) { push_unique_path(list.paths, media.path); }

// The list becomes the library in import order. list.edits is not bumped here; JoinView::fill
// calls replace_list itself.
void fill_join_list(JoinList& list, const media::MediaList& library) {
  list.paths.clear();
  for (const auto& m : library) list.paths.push_back(m.path);
  list.initialised = true;
}

std::vector<JoinEntry> join_videos(const JoinList& list, const media::MediaList& library) {
  // By key, so that a long list against a long library costs their lengths, not their product.
  std::unordered_map<std::filesystem::path::string_type, const media::MediaInfo*> by_key;
  by_key.reserve(library.size());
  // emplace keeps the first record of each key, so every path of a file that the library holds
  // twice maps to that first record.
  for (const auto& m : library) by_key.emplace(platform::windows_path_key(m.path), &m);
  std::vector<JoinEntry> out;
  out.reserve(list.paths.size());
  // Paths with no library record are skipped, and path_index keeps the list position. For example,
  // list [a, x, b] with x unknown gives (a, 0) and (b, 2).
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
  // Library order; each record of a duplicated file is reported on its own.
  for (const auto& m : library)
    if (!listed.contains(platform::windows_path_key(m.path))) out.push_back(&m);
  return out;
}

bool streams_compatible(const std::vector<JoinEntry>& videos) {
  // Fewer than two videos are never compatible, even when their formats match.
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
  return force_h264_for_join(settings, videos.size(), compatible);
}

bool force_h264_for_join(ExportSettings& settings, std::size_t count, bool compatible) {
  // Switches only Copy to H.264, and only for two or more incompatible videos; returns whether it
  // did.
  if (count < 2 || compatible || settings.codec != CodecChoice::Copy) return false;
  settings.codec = CodecChoice::H264;
  return true;
}

void apply_join_row_action(JoinList& list, const std::vector<JoinEntry>& shown, const JoinRowAction& action) {
  // action.index is a list position, not a row number.
  if (action.index >= list.paths.size()) return;
  if (action.kind == JoinRowAction::Kind::Remove) {
    list.paths.erase(list.paths.begin() + static_cast<std::ptrdiff_t>(action.index));
    return;
  }
  // Deltas other than ±1 are ignored.
  if (action.delta != -1 && action.delta != 1) return;
  const auto it = std::find_if(shown.begin(), shown.end(),
                               [&](const JoinEntry& e) { return e.path_index == action.index; });
  if (it == shown.end()) return;
  const auto row = static_cast<std::size_t>(it - shown.begin());
  // The top row cannot move up, and the last row cannot move down.
  if (action.delta < 0 ? row == 0 : row + 1 >= shown.size()) return;
  // The swap is with the neighbour in the shown order, so paths without a row stay where they are.
  // For example, list [a, x, b] shown as (a, 0) and (b, 2): moving b up swaps positions 2 and 0,
  // giving [b, x, a].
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

NoteText too_few_to_join_note() {
  return {"Добавьте в склейку хотя бы два видео.", "Для склейки нужны два или больше целых исходника."};
}

NoteText unknown_duration_note(const media::MediaInfo& first_unknown) {
  return {fmt::format("Неизвестна длительность: {}.", first_unknown.file_name),
          "Склейка начнётся только при известной положительной длительности всех видео."};
}

std::optional<NoteText> join_list_note(const std::vector<JoinEntry>& videos) {
  // Too few videos takes precedence; after that only the first unknown duration is named.
  if (videos.size() < 2) return too_few_to_join_note();
  for (const JoinEntry& e : videos)
    if (!e.media->duration_ms || *e.media->duration_ms == 0) return unknown_duration_note(*e.media);
  return std::nullopt;
}

std::string excluded_title(std::size_t count) { return fmt::format("Не в списке · {}", count); }

NoteText join_row_duration(const media::MediaInfo& media) {
  // A zero duration shows as "—", just like a missing one.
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
  // With fewer than two videos the AV1 note stays positive; the missing-AV1 text appears only for
  // a real list without AV1.
  if (count < 2 || av1_ok) return {"Меньше файл; звук — первая дорожка.", std::string(kAv1JoinHover)};
  return {std::string(kAv1Missing), std::string(kAv1JoinHover)};
}

MainButtonState join_button(std::size_t count, bool durations_known, CodecChoice codec, bool compatible, bool av1_ok) {
  // Checked in order: the count, then the durations, then the codec. For example, three known
  // durations with Copy and incompatible streams give "Выбранный режим недоступен."
  if (count < 2) return {false, "Добавьте в склейку хотя бы два видео."};
  if (!durations_known) return {false, "У всех видео должна быть известна положительная длительность."};
  const bool codec_ok = codec == CodecChoice::H264 || (codec == CodecChoice::Copy && compatible) ||
                        (codec == CodecChoice::Av1 && av1_ok);
  if (!codec_ok) return {false, "Выбранный режим недоступен."};
  return {true, {}};
}

}  // namespace velko::ui

namespace velko::ui {

// [SECTION] Keys

std::uint32_t JoinView::key_of(const std::filesystem::path& path) {
  // Fast path: an exact spelling seen before gives its id without computing the key. Otherwise the
  // key is computed and looked up, and a new id takes a freed slot if one exists. Its name points
  // at the key stored in ids_. work_.walked counts every call and work_.keyed only those that
  // computed a key.
  ++work_.walked;
  if (const auto* known = spellings_.find(path.native())) return known->second.id;
  ++work_.keyed;
  Name key = platform::windows_path_key(path);
  std::uint32_t id = 0;
  if (const auto* found = ids_.find(key)) {
    id = found->second;
  } else {
    if (free_.empty()) {
      id = static_cast<std::uint32_t>(keys_.size());
      keys_.push_back(Key{});
    } else {
      id = free_.back();
      free_.pop_back();
      keys_[id] = Key{};
    }
    keys_[id].name = &ids_.insert({std::move(key), id}).first->first;
  }
  // A few spellings of a key are kept: more (a list replaced again and again
  // with new spellings of one file) are keyed each time instead.
  Key& k = keys_[id];
  // The spellings form a chain headed at k.spelling, each entry holding the previous head. For
  // example, a fifth distinct spelling of one file is not stored, so each lookup of it computes
  // the key again.
  if (k.spellings < 4) {
    const auto [held, added] = spellings_.insert({path.native(), Spelling{id, k.spelling}});
    if (added) {
      k.spelling = &held->first;
      ++k.spellings;
    }
  }
  return id;
}

void JoinView::drop_if_unused(std::uint32_t id) {
  Key& k = keys_[id];
  // An id is dropped only when it is live and neither a library record nor a list path refers to
  // it.
  if (k.videos > 0 || k.listed > 0 || !k.name) return;
  for (const Name* s = k.spelling; s;) {
    const Spelling* held = &spellings_.find(*s)->second;
    const Name* next = held->next;
    // The erase uses a copy, because `s` points into the very entry being erased.
    spellings_.erase(Name(*s));
    s = next;
  }
  ids_.erase(Name(*k.name));
  k = Key{};
  free_.push_back(id);
}

// Renumbers the keys in use into tables of their size, once most of the
// room is free: what the view holds falls back after a long list is gone.
void JoinView::compact() {
  const std::size_t live = keys_.size() - free_.size();
  // Runs only with at least 256 slots of which at most a quarter are live. For example, 1000 slots
  // with 250 live compact (250 × 4 = 1000 is not above 1000), but with 251 live they do not.
  if (keys_.size() < 256 || live * 4 > keys_.size()) return;
  ++work_.passes;
  std::vector<std::uint32_t> renumbered(keys_.size(), kNone);
  ChunkedVector<Key> keys;
  Table ids;
  SpellingTable spellings;
  // Only live keys are copied, and they are numbered densely in their old order; dead ids map to
  // kNone.
  for (std::uint32_t id = 0; id < keys_.size(); ++id) {
    Key& k = keys_[id];
    if (!k.name) continue;
    const auto next = static_cast<std::uint32_t>(keys.size());
    renumbered[id] = next;
    Key moved = k;
    moved.name = &ids.insert({*k.name, next}).first->first;
    moved.spelling = nullptr;
    for (const Name* s = k.spelling; s; s = spellings_.find(*s)->second.next)
      moved.spelling = &spellings.insert({*s, Spelling{next, moved.spelling}}).first->first;
    keys.push_back(moved);
  }
  work_.walked += keys_.size() + video_keys_.size() + path_keys_.size();
  // This runs only after step has finished, when old_videos_ and old_paths_ are already emptied,
  // so only these two lists hold key ids; rows_ and excluded_ hold positions, which do not change.
  for (auto& id : video_keys_) id = renumbered[id];
  for (auto& id : path_keys_) id = renumbered[id];
  keys_ = std::move(keys);
  ids_.swap(ids);
  spellings_.swap(spellings);
  free_ = Indices();
}

const media::MediaInfo& JoinView::media_of_path(std::size_t path_index, const media::MediaList& library) const {
  // A row shows its key's first library record. The key must have at least one record, or
  // first_video is kNone.
  return library[keys_[path_keys_[path_index]].first_video];
}

// [SECTION] Appends and edits, followed one by one

void JoinView::count_row(std::uint32_t id, const media::MediaInfo* m, int sign) {
  Key& k = keys_[id];
  if (sign > 0) {
    // Flags are computed when a row is added and cached on the key; removal passes null and reuses
    // them. The first row with a join key becomes the reference.
    k.joinable = m->join_key.has_value();
    if (k.joinable && !reference_) reference_.emplace(m->container, *m->join_key);
    k.same = k.joinable && m->container == reference_->first && *m->join_key == reference_->second;
  }
  // keyed_rows_ counts rows that have a join key, and same_rows_ those that match the reference's
  // container and key.
  keyed_rows_ += static_cast<std::size_t>(sign * static_cast<int>(k.joinable));
  same_rows_ += static_cast<std::size_t>(sign * static_cast<int>(k.same));
}

void JoinView::add_row(std::size_t path_index, const media::MediaList& library) {
  const media::MediaInfo& m = media_of_path(path_index, library);
  count_row(path_keys_[path_index], &m, +1);
  // unknown_rows_ holds row positions, not path indices; both lists stay ascending because rows
  // are added in list order.
  if (!(m.duration_ms && *m.duration_ms > 0)) unknown_rows_.push_back(static_cast<std::uint32_t>(rows_.size()));
  rows_.push_back(static_cast<std::uint32_t>(path_index));
}

// Called before the path at `index` leaves the list. For example, rows_ [0, 2, 5] with path 2
// removed become [0, 4], and the unknown positions after row 1 drop by one.
void JoinView::path_removed(std::size_t index) {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), index);
  if (it != rows_.end() && *it == index) {
    const auto r = static_cast<std::uint32_t>(it - rows_.begin());
    count_row(path_keys_[index], nullptr, -1);
    auto u = std::lower_bound(unknown_rows_.begin(), unknown_rows_.end(), r);
    if (u != unknown_rows_.end() && *u == r) u = unknown_rows_.erase(u);
    work_.walked += static_cast<std::uint64_t>(unknown_rows_.end() - u);
    for (; u != unknown_rows_.end(); ++u) --*u;
    it = rows_.erase(it);
  }
  // The rows after it keep their videos one place up.
  work_.walked += static_cast<std::uint64_t>(rows_.end() - it);
  for (; it != rows_.end(); ++it) --*it;
}

void JoinView::show_videos_of(std::uint32_t id, bool shown) {
  const Key& k = keys_[id];
  // Walks the library from the key's first record and stops after k.videos matches. shown = true
  // inserts them into excluded_ in sorted order; false removes them.
  for (std::size_t i = k.first_video, found = 0; found < k.videos && i < video_keys_.size(); ++i) {
    ++work_.walked;
    if (video_keys_[i] != id) continue;
    ++found;
    const auto at = std::lower_bound(excluded_.begin(), excluded_.end(), static_cast<std::uint32_t>(i));
    work_.walked += static_cast<std::uint64_t>(excluded_.end() - at);
    if (shown)
      excluded_.insert(at, static_cast<std::uint32_t>(i));
    else if (at != excluded_.end() && *at == i)
      excluded_.erase(at);
  }
}

void JoinView::append_video(std::size_t index, const media::MediaList& library) {
  // The record can be judged now only if the excluded scan has reached it; otherwise step's scan
  // will.
  const bool whole = excluded_at_ == index;
  const std::uint32_t id = key_of(library[index].path);
  video_keys_.push_back(id);
  Key& k = keys_[id];
  if (k.videos++ == 0) {
    k.first_video = static_cast<std::uint32_t>(index);
    orphans_ -= k.listed;
    // Paths listed before their video came now have a row, somewhere in the order.
    if (k.listed > 0) restart_rows();
  }
  if (whole) {
    if (k.listed == 0) excluded_.push_back(static_cast<std::uint32_t>(index));
    excluded_at_ = index + 1;
  }
}

// A key's first listing takes its records out of excluded_. A row is added only if the row scan
// has reached this index.
void JoinView::append_path(std::size_t index, std::uint32_t id, const media::MediaList& library) {
  path_keys_.push_back(id);
  Key& k = keys_[id];
  if (k.videos == 0) ++orphans_;
  if (k.listed++ == 0 && k.videos > 0) show_videos_of(id, false);
  if (rows_at_ == index) {
    if (k.videos > 0) add_row(index, library);
    rows_at_ = index + 1;
  }
}

// [SECTION] Taking in anew, a slice at a time

void JoinView::replace_list() {
  ++work_.passes;
  // The ids already released are cut off first; the rest and the current ids wait in old_paths_ so
  // that step can decrement their counts a slice at a time.
  old_paths_.erase(old_paths_.begin(), old_paths_.begin() + static_cast<std::ptrdiff_t>(old_paths_at_));
  old_paths_at_ = 0;
  if (old_paths_.empty())
    old_paths_.swap(path_keys_);
  else
    old_paths_.insert(old_paths_.end(), path_keys_.begin(), path_keys_.end());
  path_keys_ = Indices();
  restart_rows();
  restart_excluded();
}

void JoinView::replace_library() {
  ++work_.passes;
  old_videos_.erase(old_videos_.begin(), old_videos_.begin() + static_cast<std::ptrdiff_t>(old_videos_at_));
  old_videos_at_ = 0;
  if (old_videos_.empty())
    old_videos_.swap(video_keys_);
  else
    old_videos_.insert(old_videos_.end(), video_keys_.begin(), video_keys_.end());
  video_keys_ = Indices();
  restart_rows();
  restart_excluded();
}

// Clears the rows with their counts and reference, and clears ready_ so that step rebuilds them.
void JoinView::restart_rows() {
  ++work_.passes;
  rows_ = Indices();
  unknown_rows_ = Indices();
  rows_at_ = 0;
  keyed_rows_ = same_rows_ = 0;
  reference_.reset();
  ready_ = false;
}

void JoinView::restart_excluded() {
  ++work_.passes;
  excluded_ = Indices();
  excluded_at_ = 0;
  ready_ = false;
}

// Each item costs one unit of budget, in this order: old records, old paths, new records, new
// paths, the row scan, then the excluded scan. It returns true only if budget is left once
// everything is done, so a budget that ends exactly on the last item reports unfinished, and the
// next call reports done.
bool JoinView::step(const JoinList& list, const media::MediaList& library, std::size_t budget) {
  // The old keys go first, so that a key's counts are the new ones' alone.
  for (; budget > 0 && old_videos_at_ < old_videos_.size(); --budget, ++old_videos_at_) {
    ++work_.walked;
    const std::uint32_t id = old_videos_[old_videos_at_];
    if (--keys_[id].videos == 0) {
      keys_[id].first_video = kNone;
      orphans_ += keys_[id].listed;
    }
    drop_if_unused(id);
  }
  for (; budget > 0 && old_paths_at_ < old_paths_.size(); --budget, ++old_paths_at_) {
    ++work_.walked;
    const std::uint32_t id = old_paths_[old_paths_at_];
    if (keys_[id].videos == 0) --orphans_;
    --keys_[id].listed;
    drop_if_unused(id);
  }
  if (old_videos_at_ == old_videos_.size() && !old_videos_.empty()) {
    old_videos_ = Indices();
    old_videos_at_ = 0;
  }
  if (old_paths_at_ == old_paths_.size() && !old_paths_.empty()) {
    old_paths_ = Indices();
    old_paths_at_ = 0;
  }
  if (budget == 0) return false;
  for (; budget > 0 && video_keys_.size() < library.size(); --budget) {
    const std::size_t i = video_keys_.size();
    const std::uint32_t id = key_of(library[i].path);
    video_keys_.push_back(id);
    Key& k = keys_[id];
    if (k.videos++ == 0) {
      k.first_video = static_cast<std::uint32_t>(i);
      orphans_ -= k.listed;
      // A path listed before its record came now has a row somewhere inside the rows already
      // built, so they are rebuilt.
      if (k.listed > 0 && rows_at_ > 0) restart_rows();
    }
  }
  for (; budget > 0 && path_keys_.size() < list.paths.size(); --budget) {
    const std::uint32_t id = key_of(list.paths[path_keys_.size()]);
    path_keys_.push_back(id);
    Key& k = keys_[id];
    if (k.videos == 0) ++orphans_;
    // A video already found left out is listed now.
    if (k.listed++ == 0 && k.videos > 0 && excluded_at_ > k.first_video) show_videos_of(id, false);
    // The library is keyed by now: the row is found in the same step.
    if (rows_at_ + 1 == path_keys_.size()) {
      if (k.videos > 0) add_row(rows_at_, library);
      ++rows_at_;
    }
  }
  for (; budget > 0 && rows_at_ < path_keys_.size(); --budget, ++rows_at_) {
    ++work_.walked;
    if (keys_[path_keys_[rows_at_]].videos > 0) add_row(rows_at_, library);
  }
  // Last, so that every listed count is final when a record is judged.
  for (; budget > 0 && excluded_at_ < video_keys_.size(); --budget, ++excluded_at_) {
    ++work_.walked;
    if (keys_[video_keys_[excluded_at_]].listed == 0) excluded_.push_back(static_cast<std::uint32_t>(excluded_at_));
  }
  return budget > 0;
}

void JoinView::remember(const JoinList& list, const media::MediaList& library) {
  // A ready view is caught up, so both scan positions move to the end.
  if (ready_) {
    rows_at_ = path_keys_.size();
    excluded_at_ = video_keys_.size();
  }
  list_edits_ = list.edits;
  if (path_keys_.empty()) {
    first_path_.clear();
    last_path_.clear();
  } else {
    // The first path and the last path seen are kept, along with the library's first record's
    // address; bring_up compares them next time to tell appends from replacement.
    if (list.paths.front().native() != first_path_) first_path_ = list.paths.front().native();
    if (list.paths[path_keys_.size() - 1].native() != last_path_) last_path_ = list.paths[path_keys_.size() - 1].native();
  }
  first_video_ = library.empty() ? nullptr : &library.front();
}

void JoinView::bring_up(const JoinList& list, const media::MediaList& library, std::size_t budget) {
  // The library only grows behind the view's back; anything else (a test's
  // new library) is taken in again.
  const bool library_replaced = library.size() < video_keys_.size() ||
                                (!video_keys_.empty() && (library.empty() || &library.front() != first_video_));
  if (library_replaced) replace_library();
  const std::size_t seen = path_keys_.size();
  // If edits are unchanged and both the first path and the last path seen still match, the list
  // counts as the old one with appends after it.
  const bool same_ends = seen == 0 || (list.paths.size() >= seen && list.paths.front().native() == first_path_ &&
                                       list.paths[seen - 1].native() == last_path_);
  if (list.edits != list_edits_ || !same_ends) replace_list();
  // A few appends are followed one by one; more are taken in over the next calls.
  if (ready_ && library.size() - video_keys_.size() + list.paths.size() - path_keys_.size() > kSlice) {
    restart_rows();
    restart_excluded();
  } else if (ready_) {
    for (std::size_t i = video_keys_.size(); i < library.size(); ++i) append_video(i, library);
    for (std::size_t i = path_keys_.size(); i < list.paths.size(); ++i) append_path(i, key_of(list.paths[i]), library);
  }
  if (!ready_ && step(list, library, budget)) {
    ready_ = true;
    // Compaction runs only once the view is complete.
    compact();
  }
  remember(list, library);
}

// update spends one slice per call; settle has no limit.
void JoinView::update(const JoinList& list, const media::MediaList& library) { bring_up(list, library, kSlice); }

void JoinView::settle(const JoinList& list, const media::MediaList& library) {
  bring_up(list, library, ~std::size_t{0});
}

// [SECTION] Edits

void JoinView::library_erased(std::size_t index, JoinList& list, const media::MediaList& library) {
  // The step-by-step path needs a ready view, a valid index, and exactly one record gone; anything
  // else is taken in again.
  if (!ready_ || index >= video_keys_.size() || video_keys_.size() != library.size() + 1) {
    // Not followed step by step: taken in again, and the paths without a video dropped.
    replace_library();
    settle(list, library);
    drop_paths_without_video(list, library);
    return;
  }
  const std::uint32_t id = video_keys_[index];
  video_keys_.erase(video_keys_.begin() + static_cast<std::ptrdiff_t>(index));
  // The videos after it move up by one.
  work_.walked += video_keys_.size() - index;
  // Keys whose first record came after the erased one move up by one.
  for (std::size_t i = index; i < video_keys_.size(); ++i)
    if (Key& other = keys_[video_keys_[i]]; other.first_video == i + 1) other.first_video = static_cast<std::uint32_t>(i);
  auto at = std::lower_bound(excluded_.begin(), excluded_.end(), static_cast<std::uint32_t>(index));
  if (at != excluded_.end() && *at == index) at = excluded_.erase(at);
  work_.walked += static_cast<std::uint64_t>(excluded_.end() - at);
  for (; at != excluded_.end(); ++at) --*at;
  first_video_ = library.empty() ? nullptr : &library.front();

  Key& k = keys_[id];
  const bool was_first = k.first_video == index;
  // If the file still has records and the erased one stood for it, the next one found from `index`
  // on takes over; none come before `index`. Its rows now show that record, whose format and
  // duration may differ, so they are rebuilt.
  if (--k.videos > 0) {
    if (was_first) {
      // Another record of the same file now stands for it: its rows show that one.
      for (std::size_t i = index; i < video_keys_.size(); ++i)
        if (video_keys_[i] == id) {
          k.first_video = static_cast<std::uint32_t>(i);
          break;
        }
      if (k.listed > 0) restart_rows();
    }
  } else {
    k.first_video = kNone;
    orphans_ += k.listed;
    // Its paths leave the order; they are looked for from the end, where the
    // latest additions are.
    for (std::size_t i = path_keys_.size(); i-- > 0 && k.listed > 0;) {
      ++work_.walked;
      if (path_keys_[i] != id) continue;
      // Its row went with the video: only the places after it move.
      path_removed(i);
      --k.listed;
      --orphans_;
      list.paths.erase(list.paths.begin() + static_cast<std::ptrdiff_t>(i));
      path_keys_.erase(path_keys_.begin() + static_cast<std::ptrdiff_t>(i));
      work_.walked += path_keys_.size() - i;
    }
    drop_if_unused(id);
  }
  remember(list, library);
  // A rebuild started above is finished at once.
  if (!ready_) settle(list, library);
  // Paths that never had a video (rare: none come so in the window) go too.
  if (orphans_ > 0) drop_paths_without_video(list, library);
}

void JoinView::drop_paths_without_video(JoinList& list, const media::MediaList& library) {
  ++work_.passes;
  work_.walked += list.paths.size();
  PathList kept;
  for (std::size_t i = 0; i < list.paths.size(); ++i)
    if (keys_[path_keys_[i]].videos > 0) kept.push_back(std::move(list.paths[i]));
  if (kept.size() == list.paths.size()) return;
  list.paths = std::move(kept);
  // Bumping edits makes the next bring_up, here through settle, take in the new list.
  ++list.edits;
  settle(list, library);
}

bool JoinView::add(JoinList& list, const media::MediaList& library, const std::filesystem::path& path) {
  settle(list, library);
  const std::uint32_t id = key_of(path);
  // Any spelling of an already listed file is refused. A path with no library record is still
  // added and counted as an orphan.
  if (keys_[id].listed > 0) return false;
  list.paths.push_back(path);
  append_path(list.paths.size() - 1, id, library);
  remember(list, library);
  return true;
}

void JoinView::fill(JoinList& list, const media::MediaList& library) {
  settle(list, library);
  fill_join_list(list, library);
  replace_list();
  // The library's keys are the list's: nothing is keyed again.
  path_keys_ = video_keys_;
  work_.walked += path_keys_.size();
  for (const std::uint32_t id : path_keys_) ++keys_[id].listed;
  remember(list, library);
  settle(list, library);
}

void JoinView::apply(JoinList& list, const media::MediaList& library, const JoinRowAction& action) {
  settle(list, library);
  const std::size_t i = action.index;
  if (i >= list.paths.size()) return;
  if (action.kind == JoinRowAction::Kind::Remove) {
    const std::uint32_t id = path_keys_[i];
    path_removed(i);
    list.paths.erase(list.paths.begin() + static_cast<std::ptrdiff_t>(i));
    path_keys_.erase(path_keys_.begin() + static_cast<std::ptrdiff_t>(i));
    work_.walked += path_keys_.size() - i;
    if (keys_[id].videos == 0) --orphans_;
    // With its last listing gone, the file's records return to the excluded list.
    if (--keys_[id].listed == 0) {
      if (keys_[id].videos > 0) show_videos_of(id, true);
      drop_if_unused(id);
    }
  } else {
    if (action.delta != -1 && action.delta != 1) return;
    // The rows are in list order.
    const auto it = std::lower_bound(rows_.begin(), rows_.end(), i);
    if (it == rows_.end() || *it != i) return;
    const auto row = static_cast<std::size_t>(it - rows_.begin());
    if (action.delta < 0 ? row == 0 : row + 1 >= rows_.size()) return;
    // r0 is the upper of the two rows. Their paths trade places while rows_ stays sorted, because
    // a < b still holds.
    const std::size_t r0 = std::min(row, action.delta < 0 ? row - 1 : row + 1);
    const std::size_t a = rows_[r0], b = rows_[r0 + 1];
    std::swap(list.paths[a], list.paths[b]);
    std::swap(path_keys_[a], path_keys_[b]);
    // Each place keeps its row; the two rows trade their videos, and with them
    // a duration that may be unknown.
    auto u = std::lower_bound(unknown_rows_.begin(), unknown_rows_.end(), static_cast<std::uint32_t>(r0));
    const bool first = u != unknown_rows_.end() && *u == r0;
    const bool second = (first ? u + 1 : u) != unknown_rows_.end() && *(first ? u + 1 : u) == r0 + 1;
    // Unknown durations follow the videos. For example, if row 3 is unknown and row 4 is not, the
    // entry becomes 4; if both or neither are unknown, nothing changes. The format counts stay the
    // same, because the set of rows is unchanged.
    if (first != second) *u = static_cast<std::uint32_t>(first ? r0 + 1 : r0);
  }
  remember(list, library);
}

// [SECTION] What it shows

JoinEntry JoinView::row(std::size_t r, const media::MediaList& library) const {
  return JoinEntry{&media_of_path(rows_[r], library), rows_[r]};
}

std::vector<JoinEntry> JoinView::videos(const media::MediaList& library) const {
  std::vector<JoinEntry> out;
  out.reserve(rows_.size());
  for (std::size_t r = 0; r < rows_.size(); ++r) out.push_back(row(r, library));
  return out;
}

std::vector<const media::MediaInfo*> JoinView::excluded(const media::MediaList& library) const {
  std::vector<const media::MediaInfo*> out;
  out.reserve(excluded_.size());
  for (const std::uint32_t i : excluded_) out.push_back(&library[i]);
  return out;
}

JoinView::Held JoinView::held() const {
  // The lists' blocks follow their lengths.
  return {keys_.capacity(), ids_.size() + spellings_.size(),
          video_keys_.size() + path_keys_.size() + rows_.size() + excluded_.size() + unknown_rows_.size() +
              free_.size() + old_paths_.size() + old_videos_.size()};
}

const JoinView::Facts& JoinView::facts(const media::MediaList& library, const media::EncoderSet& encoders, bool avx2) {
  const std::size_t n = rows_.size();
  // No row matches the reference while some rows have a key, so the reference is chosen again and
  // every row is counted anew. For example, rows A, B, B with A's format as the reference and A
  // removed recount with B as the reference, and become compatible.
  if (same_rows_ == 0 && keyed_rows_ > 0) {
    // Every row with the reference's format is gone: the first row with a key is the new one.
    ++work_.passes;
    reference_.reset();
    keyed_rows_ = 0;
    for (std::size_t r = 0; r < n; ++r) {
      ++work_.walked;
      count_row(path_keys_[rows_[r]], &media_of_path(rows_[r], library), +1);
    }
  }
  // Compatible requires at least two rows, each with a join key and all of the reference's format.
  facts_.compatible = n >= 2 && keyed_rows_ == n && same_rows_ == n;
  // AV1 is judged from the first row's record alone.
  facts_.av1 = n >= 2 && exporting::av1_possible({&media_of_path(rows_[0], library)}, encoders.svt_av1,
                                                 encoders.aom_av1, avx2);
  facts_.durations_known = unknown_rows_.empty();
  if (n < 2)
    facts_.note = too_few_to_join_note();
  else if (!unknown_rows_.empty())
    facts_.note = unknown_duration_note(media_of_path(rows_[unknown_rows_.front()], library));
  else
    facts_.note.reset();
  return facts_;
}

}  // namespace velko::ui
