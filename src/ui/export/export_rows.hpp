#pragma once
// The rows the export window's modes share: captions and notes, the codec,
// quality and folder rows, the one-line text fields and the foot buttons.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/probe.hpp"
#include "ui/export/export_rules.hpp"
#include "ui/export/export_state.hpp"
#include "ui/layout.hpp"
#include "ui/style.hpp"

namespace velko::ui {

// Text sizes of the window, in points.
inline constexpr float kCaptionSize = 12;

// Makes the space between the last item and the next one `points` high.
void vertical_gap(float points);

// A caption label at 12 points.
void show_caption(std::string_view text, const Rgba& colour);
// A 12-point label with a hover text.
void show_note(std::string_view text, const Rgba& colour, std::string_view hover);
// A 12-point label in a row 32 points high, without a hover text.
void show_plain_note(std::string_view text, const Rgba& colour);
// A title on the left and a value on the right; the hover belongs to the value.
void show_value_row(std::string_view title, std::string_view value, std::string_view hover, const Palette& p);

// The choices of a table as the segmented row takes them.
std::vector<SegmentedChoice> segmented_choices(std::span<const RowChoice> choices);

void show_codec_choice(const Palette& p, const Rgba& caption, ExportSettings& settings, bool av1_available);
void show_quality_choice(const Palette& p, const Rgba& caption, ExportSettings& settings);
// "Другая…" writes PickFolder; the other two choices set the location.
void show_output_location(const Palette& p, ExportSettings& settings, const media::MediaInfo* source,
                          std::optional<ExportAction>& action);

// A one-line text field across the available width, at least 32 points high,
// with a hint and a hover text. Returns true in the frame the field lost focus.
bool show_text_field(std::string_view id, std::string& text, std::string_view hint, std::string_view hover);

// The main button (icon and label, accent fill while enabled, the reason as
// its disabled hover) and "Отмена".
void show_export_buttons(const Palette& p, std::string_view label, const MainButtonState& state,
                         std::optional<ExportAction>& action);

}  // namespace velko::ui
