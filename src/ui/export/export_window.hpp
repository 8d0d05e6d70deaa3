#pragma once
// The export window's section: its header with the mode tabs and the body of
// the current mode, returning the one action of the frame.
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "media/probe.hpp"
#include "media/tools.hpp"
#include "ui/export/export_rules.hpp"
#include "ui/export/export_state.hpp"
#include "ui/export/join_rules.hpp"
#include "ui/style.hpp"

namespace velko::ui {

// The window's state as the App holds it; none of it is saved.
struct ExportWindowState {
  ExportMode mode = ExportMode::Segments;
  ExportSettings segment_settings;
  JoinList join;
  SplitSettings split;
  std::optional<std::string> message;  // a rejection of the last Run
  bool open = false;
};

// What the App hands over each frame.
struct ExportInputs {
  const Palette& palette;
  float available_height = 0;  // toolkit pixels: the window's content height less 56 points
  bool segments_valid = false;
  bool av1_available = false;
  const media::MediaInfo* media = nullptr;  // the selected video
  std::size_t segment_count = 0;
  const media::MediaList& library;
  media::EncoderSet encoders;
  bool avx2 = false;  // the processor's AVX2, for the Join mode's AV1 rule
  // The App's view of the Join list, followed as the library and list change;
  // without one the Join body keeps its own for the frame.
  JoinView* join_view = nullptr;
};

inline constexpr float kExportSectionWidth = 424;

// Header and body; a tab chosen in this frame takes effect after the body, so
// the body drawn this frame is still the old mode's.
std::optional<ExportAction> show_export_section(ExportWindowState& state, const ExportInputs& in);
// Title, tabs and close button; the mode of a clicked tab.
std::optional<ExportMode> show_export_header(const Palette& p, ExportMode current);
// The body of the current mode.
std::optional<ExportAction> show_export_settings(ExportWindowState& state, const ExportInputs& in);

// The three bodies.
void show_segments_body(ExportSettings& settings, const ExportInputs& in, std::optional<ExportAction>& action);
void show_split_body(SplitSettings& split, const ExportInputs& in, std::optional<ExportAction>& action);
void show_join_body(JoinList& list, const ExportInputs& in, std::optional<ExportAction>& action);

// The Join body's pieces.
void show_join_sources(JoinView& view, const media::MediaList& library, const Palette& p,
                       std::optional<ExportAction>& action, JoinList& list);
// Draws only the rows in view.
void show_join_rows(const JoinView& view, const media::MediaList& library, const Palette& p,
                    std::optional<JoinRowAction>& row_action);
// Draws only the rows in view; the video whose row was clicked, if any.
std::optional<const media::MediaInfo*> show_excluded_list(const JoinView& view, const media::MediaList& library,
                                                          const Palette& p);

}  // namespace velko::ui
