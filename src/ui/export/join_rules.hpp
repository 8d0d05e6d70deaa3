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
#include <vector>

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
