#pragma once
// The Join mode without drawing: which library videos the join order names,
// the ones left out, whether they can be stream-copied or made AV1, the row
// edits, and the texts and enable rules of the Join body.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/chunked_vector.hpp"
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
void push_unique_path(PathList& paths, const std::filesystem::path& path);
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
bool force_h264_for_join(ExportSettings& settings, std::size_t count, bool compatible);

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
// library or the list, and its key is let go when neither holds it any more:
// the view holds what the list and library in use need. Changes it is told of
// (or that only append) cost the entries they name and those whose place they
// move, never a pass over the whole list or library. Any other edit of the
// list must bump JoinList::edits; the list is then taken in anew, a slice per
// update, and until it is whole (ready) the rows are not to be shown.
class JoinView {
 public:
  // Brings the view up to date with the list and the library. A list or
  // library taken in anew costs at most kSlice entries per call.
  void update(const JoinList& list, const media::MediaList& library);
  // The same, taking in all that is left in this call.
  void settle(const JoinList& list, const media::MediaList& library);
  // The rows, the videos left out and the facts are whole.
  bool ready() const { return ready_; }
  // A few milliseconds of keying in tables of a million keys.
  static constexpr std::size_t kSlice = 4096;

  // The library video at `index` was removed (the view was up to date before):
  // the list's paths that named it go as well.
  void library_erased(std::size_t index, JoinList& list, const media::MediaList& library);

  // The edits of the window, made to the list and followed here.
  // Appends the path unless an equal one is listed; true when it did.
  bool add(JoinList& list, const media::MediaList& library, const std::filesystem::path& path);
  // Replaces the order with the library's paths, in library order.
  void fill(JoinList& list, const media::MediaList& library);
  void apply(JoinList& list, const media::MediaList& library, const JoinRowAction& action);

  // The rows (join_videos): how many, and one of them.
  std::size_t size() const { return rows_.size(); }
  JoinEntry row(std::size_t r, const media::MediaList& library) const;
  // The videos left out (excluded_videos), in library order.
  std::size_t excluded_size() const { return excluded_.size(); }
  const media::MediaInfo& excluded(std::size_t i, const media::MediaList& library) const {
    return library[excluded_[i]];
  }
  // Both whole, as join_videos and excluded_videos give them.
  std::vector<JoinEntry> videos(const media::MediaList& library) const;
  std::vector<const media::MediaInfo*> excluded(const media::MediaList& library) const;

  // What the rules say of the shown videos, kept as the rows change.
  struct Facts {
    bool compatible = false;       // streams_compatible
    bool av1 = false;              // join_av1_available
    bool durations_known = false;  // all_durations_known
    std::optional<NoteText> note;  // join_list_note
  };
  const Facts& facts(const media::MediaList& library, const media::EncoderSet& encoders, bool avx2);

  // What the view has done since it was made: list and library entries it
  // read or rewrote, whole passes over the list or library, and paths it keyed.
  struct Work {
    std::uint64_t walked = 0, passes = 0, keyed = 0;
  };
  const Work& work() const { return work_; }
  // What it holds: key slots, spellings and keys in its tables, and the room of
  // its lists (per list path, library video, row and left-out video).
  struct Held {
    std::size_t keys = 0, names = 0, entries = 0;
  };
  Held held() const;

 private:
  using Name = std::filesystem::path::string_type;
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  struct Spelling {
    std::uint32_t id = 0;
    const Name* next = nullptr;  // the key's next spelling
  };
  struct Key {
    std::uint32_t first_video = kNone;  // the first library video with this key
    std::uint32_t videos = 0;           // library videos with it
    std::uint32_t listed = 0;           // list paths with it
    std::uint32_t spellings = 0;        // its spellings kept
    bool joinable = false, same = false;  // its rows' video: has a join key, the reference's format
    const Name* name = nullptr;         // the key, in ids_
    const Name* spelling = nullptr;     // the first spelling, in spellings_
  };
  using Table = GradualHashTable<std::unordered_map<Name, std::uint32_t>>;
  // Places in the list or library (and free key numbers), in blocks: one that grows with a million
  // entries never copies them all in one frame.
  using Indices = std::deque<std::uint32_t>;
  using SpellingTable = GradualHashTable<std::unordered_map<Name, Spelling>>;

  std::uint32_t key_of(const std::filesystem::path& path);
  void drop_if_unused(std::uint32_t id);
  void compact();
  const media::MediaInfo& media_of_path(std::size_t path_index, const media::MediaList& library) const;
  // Ready: appends, followed one by one.
  void append_video(std::size_t index, const media::MediaList& library);
  void append_path(std::size_t index, std::uint32_t id, const media::MediaList& library);
  void add_row(std::size_t path_index, const media::MediaList& library);
  // Counts a row of the key in or out of the facts (in: with the video it shows).
  void count_row(std::uint32_t id, const media::MediaInfo* m, int sign);
  // Rows after path `index` move up, the row of that path (if any) goes.
  void path_removed(std::size_t index);
  void show_videos_of(std::uint32_t id, bool shown);  // in excluded_, or not
  // Taken in anew, over the following steps.
  void replace_list();
  void replace_library();
  void restart_rows();
  void restart_excluded();
  // Takes in at most `budget` entries of what is pending; true when done.
  bool step(const JoinList& list, const media::MediaList& library, std::size_t budget);
  void bring_up(const JoinList& list, const media::MediaList& library, std::size_t budget);
  void remember(const JoinList& list, const media::MediaList& library);
  void drop_paths_without_video(JoinList& list, const media::MediaList& library);

  // Each key's number, by the key and by the spellings met: a spelling met
  // before (a library video's own path in the list) is found without keying it.
  Table ids_;
  SpellingTable spellings_;
  ChunkedVector<Key> keys_;  // in blocks: growing never moves a million keys in one frame
  Indices free_;        // numbers of keys let go
  Indices video_keys_;  // per library video
  Indices path_keys_;   // per list path
  Indices rows_;        // the list paths that have a video
  Indices excluded_;    // library videos whose key is not listed
  std::size_t orphans_ = 0;                // list paths without a library video
  // Counted over the rows: with a join key, with the reference's stream
  // format, and the rows whose duration is unknown.
  std::size_t keyed_rows_ = 0, same_rows_ = 0;
  std::optional<std::pair<std::string, media::JoinKey>> reference_;
  Indices unknown_rows_;
  Facts facts_;

  // Taking in anew: the keys of the list and library given up, let go from
  // their front, then the new ones keyed, then rows and videos left out found.
  Indices old_paths_, old_videos_;
  std::size_t old_paths_at_ = 0, old_videos_at_ = 0;
  std::size_t rows_at_ = 0, excluded_at_ = 0;
  bool ready_ = true;

  // What the view was last brought up to.
  std::uint64_t list_edits_ = 0;
  const media::MediaInfo* first_video_ = nullptr;
  // The list's ends as last keyed: an edit that forgot to bump JoinList::edits
  // (a replacement of the same length) is still noticed by them, most often.
  Name first_path_, last_path_;
  Work work_;
};

// --- Texts and rules ---

std::string join_sources_title(std::size_t joined, std::size_t library_size);
// "Восстановить": enabled with a non-empty library; the hover for either state.
RowChoice restore_button(std::size_t library_size);
// The note under the rows: too few videos, or the first video of unknown duration.
std::optional<NoteText> join_list_note(const std::vector<JoinEntry>& videos);
NoteText too_few_to_join_note();
NoteText unknown_duration_note(const media::MediaInfo& first_unknown);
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
