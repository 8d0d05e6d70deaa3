#pragma once
// What the export window shows and allows, without drawing: the option rows'
// choices and notes, the enable rules of the main buttons with their reasons,
// and the Split mode's interval and estimate.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "export/records.hpp"
#include "media/probe.hpp"
#include "media/tools.hpp"
#include "ui/export/export_state.hpp"
#include "ui/workspace/segments.hpp"

namespace velko::ui {

using ExportSettings = exporting::ExportSettings;

// One choice of a segmented row.
struct RowChoice {
  std::string_view label;
  std::string_view hover;
  bool enabled = true;
  bool operator==(const RowChoice&) const = default;
};

// A note line: its text and its hover text (empty for a plain note).
struct NoteText {
  std::string text;
  std::string hover;
  bool operator==(const NoteText&) const = default;
};

// The state of a main foot button: enabled, or the reason it is not.
struct MainButtonState {
  bool enabled = false;
  std::string_view reason;  // empty when enabled
  bool operator==(const MainButtonState&) const = default;
};

// --- Tabs ---

struct ModeTab {
  ExportMode mode;
  std::string_view label;
  std::string_view hover;
};
// In the order the tabs read on screen.
const std::array<ModeTab, 3>& export_mode_tabs();

// --- What the App computes each frame ---

// Every segment parses (a pending text in place of the stored value), and
// start < end ≤ duration, an absent end meaning the duration. Without a known
// duration only a video without segments passes.
bool segments_valid(const std::vector<Segment>& segments, std::optional<std::uint64_t> duration_ms);
// AV1 can be encoded for a video of this size, as choose_av1_encoder decides.
bool av1_available(const media::EncoderSet& encoders, std::uint32_t width, std::uint32_t height, bool avx2);
// The Segments mode can export: valid segments, and AV1 available when chosen.
bool export_available(bool segments_valid, exporting::CodecChoice codec, bool av1_available);

// --- Shared rows ---

std::array<RowChoice, 3> codec_choices(bool av1_available);
NoteText codec_note(exporting::CodecChoice codec, bool av1_available);
// Disabled for Copy (the row is then not shown at all by the bodies).
std::array<RowChoice, 3> quality_choices(exporting::CodecChoice codec);
std::array<RowChoice, 3> folder_choices();
// The selected folder choice: 0 next to the video, 1 the Velko folder, 2 a chosen folder.
std::size_t folder_choice_index(const exporting::OutputLocation& output);
// A click on a folder choice: the new location, or nothing when the App must
// pick a folder (the choice stays where it is until a folder is stored).
std::optional<exporting::OutputLocation> folder_choice_clicked(std::size_t index);
// Where results would go: for a source, resolve_output_dir; without one, the
// chosen folder when it is not empty; otherwise nothing.
std::optional<std::filesystem::path> output_folder(const ExportSettings& settings, const media::MediaInfo* source);
// The folder line: the folder as text with itself as hover, or "—" / "Папка не выбрана".
NoteText folder_line(const ExportSettings& settings, const media::MediaInfo* source);

// --- Segments mode ---

// "MKV" when the result must be Matroska, else "MP4".
std::string_view result_container_label(const media::MediaInfo& media, exporting::CodecChoice codec);
std::array<RowChoice, 2> file_count_choices();
MainButtonState segments_button(bool export_available, exporting::CodecChoice codec, bool av1_available);

// --- Split mode ---

inline constexpr std::string_view kDefaultSplitInterval = "00:10:00.000";
// The AV1 choice's hint when no AV1 encoder was found, in every mode.
inline constexpr std::string_view kAv1Missing = "AV1 недоступен: нет подходящего кодировщика.";

// The Split mode's record: its options and the text of the part length.
struct SplitSettings {
  ExportSettings settings;
  std::string interval_text{kDefaultSplitInterval};
  bool operator==(const SplitSettings&) const = default;
};

struct SplitPreset {
  std::string_view label;
  std::string_view hover;
  std::uint64_t ms;
};
const std::array<SplitPreset, 3>& split_presets();

// The interval in milliseconds, or why it is not one.
Result<std::uint64_t> parse_split_interval(std::string_view interval_text);
Result<std::uint64_t> parse_split_interval(const SplitSettings& split);
// The duration counts as known only when present and greater than 0.
bool duration_known(std::optional<std::uint64_t> duration_ms);
// "Частей: {} · последняя может быть короче", or "Частей: —".
std::string split_estimate(std::optional<std::uint64_t> duration_ms, const Result<std::uint64_t>& interval);
// The preset whose length is the interval, if any.
std::optional<std::size_t> selected_split_preset(const Result<std::uint64_t>& interval);
// The text the field holds after it loses focus: the canonical HH:MM:SS.mmm
// when it parses, else the text as typed.
std::string canonical_interval_text(const std::string& text);
// The note under the interval field, when there is one.
std::optional<NoteText> split_interval_note(std::optional<std::uint64_t> duration_ms,
                                            const Result<std::uint64_t>& interval);
MainButtonState split_button(std::optional<std::uint64_t> duration_ms, const Result<std::uint64_t>& interval,
                             exporting::CodecChoice codec, bool av1_available);

}  // namespace velko::ui
