#pragma once
// The Join mode without drawing: which library videos the join order names,
// the ones left out, whether they can be stream-copied or made AV1, the row
// edits, and the texts and enable rules of the Join body.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/gradual_hash.hpp"
#include "media/probe.hpp"
#include "media/tools.hpp"
#include "ui/export/export_rules.hpp"
#include "ui/export/export_state.hpp"

namespace velko::ui {

// A video of the join order: its library record and its place in the list of paths.
struct JoinEntry {
  const media::MediaInfo* media = nullptr;
  std::size_t path_index = 0;  // index into JoinList::paths
  bool operator==(const JoinEntry&) const = default;
};

// Appends a copy of the path unless an equal one (by Windows' rules) is there.
void push_unique_path(std::vector<std::filesystem::path>& paths, const std::filesystem::path& path);
// A video imported for the join: its canonical path joins the end of the order.
void append_imported_join_video(JoinList& list, const media::MediaInfo& media);
// Replaces the order with the library's paths in library order and marks the list initialised.
void fill_join_list(JoinList& list, const media::MediaList& library);

// The first library video equal to each path, in join order; paths without one are skipped.
std::vector<JoinEntry> join_videos(const JoinList& list, const media::MediaList& library);
// Library videos, in library order, that no path of the list names.
std::vector<const media::MediaInfo*> excluded_videos(const JoinList& list, const media::MediaList& library);

bool streams_compatible(const std::vector<JoinEntry>& videos);
bool join_av1_available(const std::vector<JoinEntry>& videos, const media::EncoderSet& encoders, bool avx2);
bool all_durations_known(const std::vector<JoinEntry>& videos);

// Two or more videos that cannot be stream-copied move a Copy choice to H.264
// (before the codec row is drawn); true when it did.
bool force_h264_for_join(ExportSettings& settings, const std::vector<JoinEntry>& videos, bool compatible);

// A row's edit, applied after the rows have been drawn. The index is the
// entry's place in JoinList::paths, not its row number.
struct JoinRowAction {
  enum class Kind : std::uint8_t { Move, Remove };
  Kind kind = Kind::Move;
  std::size_t index = 0;
  int delta = 0;  // Move: -1 or +1

  static JoinRowAction move(std::size_t index, int delta) { return {Kind::Move, index, delta}; }
  static JoinRowAction remove(std::size_t index) { return {Kind::Remove, index, 0}; }
  bool operator==(const JoinRowAction&) const = default;
};

// Remove drops that path; Move swaps it with the neighbouring shown entry in
// the direction given (paths without a library video are stepped over and stay
// where they are). Moves past either end, and indexes outside the list, do nothing.
void apply_join_row_action(JoinList& list, const std::vector<JoinEntry>& shown, const JoinRowAction& action);

// What the Join window shows, kept as the library and the list change rather
// than found again each frame. Each path is keyed once, when it joins the
// library or the list; every later change costs passes over small numbers,
// never the keys of the whole library. Changes it is told of (or that only
// append) are followed step by step; any other edit of the list must bump
// JoinList::edits, and the list is then keyed again.
class JoinView {
 public:
  // Brings the view up to date with the list and the library.
  void update(const JoinList& list, const media::MediaList& library);
  // The library video at `index` was removed (the view was up to date before):
  // the list's paths that named it go as well.
  void library_erased(std::size_t index, JoinList& list, const media::MediaList& library);

  // The edits of the window, made to the list and followed here.
  // Appends the path unless an equal one is listed; true when it did.
  bool add(JoinList& list, const media::MediaList& library, const std::filesystem::path& path);
  // Replaces the order with the library's paths, in library order.
  void fill(JoinList& list, const media::MediaList& library);
  void apply(JoinList& list, const media::MediaList& library, const JoinRowAction& action);

  // The same as join_videos and excluded_videos.
  const std::vector<JoinEntry>& videos() const { return videos_; }
  const std::vector<const media::MediaInfo*>& excluded() const { return excluded_; }

  // What the rules say of the shown videos, found again only when they change.
  struct Facts {
    bool compatible = false;       // streams_compatible
    bool av1 = false;              // join_av1_available
    bool durations_known = false;  // all_durations_known
    std::optional<NoteText> note;  // join_list_note
  };
  const Facts& facts(const media::EncoderSet& encoders, bool avx2);

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  struct Key {
    std::uint32_t first_video = kNone;  // the first library video with this key
    std::uint32_t videos = 0;           // library videos with it
    std::uint32_t listed = 0;           // list paths with it
  };
  std::uint32_t key_of(const std::filesystem::path& path);
  void append_video(std::size_t index, const media::MediaList& library);
  void append_path(std::size_t index, std::uint32_t key, const media::MediaList& library);
  void forget_library();
  void rekey_list(const JoinList& list);
  void rebuild(const JoinList& list, const media::MediaList& library);
  void remember(const JoinList& list, const media::MediaList& library);

  // Each key's number, by the key and by every spelling met: a spelling met
  // before (a library video's own path in the list) is found without keying it.
  GradualHashTable<std::unordered_map<std::filesystem::path::string_type, std::uint32_t>> ids_, spellings_;
  std::vector<Key> keys_;
  std::vector<std::uint32_t> video_keys_;  // per library video
  std::vector<std::uint32_t> path_keys_;   // per list path
  std::vector<JoinEntry> videos_;
  std::vector<const media::MediaInfo*> excluded_;
  bool videos_stale_ = false, excluded_stale_ = false;
  // Counts the changes of videos_; facts_ holds for facts_at_ and its inputs.
  std::uint64_t videos_changes_ = 0, facts_at_ = ~std::uint64_t{0};
  media::EncoderSet facts_encoders_;
  bool facts_avx2_ = false;
  Facts facts_;
  // What the view was last brought up to.
  std::uint64_t list_edits_ = 0;
  const media::MediaInfo* first_video_ = nullptr;
  // The list's ends as last seen: an edit that forgot to bump JoinList::edits
  // (a replacement of the same length) is still noticed by them, most often.
  std::filesystem::path::string_type first_path_, last_path_;
};

// --- Texts and rules ---

std::string join_sources_title(std::size_t joined, std::size_t library_size);
// "Восстановить": enabled with a non-empty library; the hover for either state.
RowChoice restore_button(std::size_t library_size);
// The note under the rows: too few videos, or the first video of unknown duration.
std::optional<NoteText> join_list_note(const std::vector<JoinEntry>& videos);
std::string excluded_title(std::size_t count);
// A row's duration cell: the time with "Длительность исходника", or "—" with "Длительность неизвестна".
NoteText join_row_duration(const media::MediaInfo& media);

std::array<RowChoice, 3> join_codec_choices(std::size_t count, bool compatible, bool av1_ok);
// Shown with two or more videos whose streams differ.
std::optional<NoteText> join_incompatible_note(std::size_t count, bool compatible);
NoteText join_codec_note(exporting::CodecChoice codec, std::size_t count, bool av1_ok);
MainButtonState join_button(std::size_t count, bool durations_known, exporting::CodecChoice codec, bool compatible,
                            bool av1_ok);

}  // namespace velko::ui
