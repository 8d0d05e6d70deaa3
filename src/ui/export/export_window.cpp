/*
 * Draws the export window's section each frame with Dear ImGui: a header row with the title, the
 * mode tabs and the close button, then a scrollable child holding the body of the current mode.
 * show_export_section draws the header, then show_export_settings, which picks the body by
 * state.mode and adds the last Run's rejection message below it. The bodies edit their settings in
 * place and pass the frame's optional action on to the helpers that write it. A mode clicked in
 * the header is stored only after the body's child is closed, so one frame is drawn in a single
 * mode from start to end.
 */
#include "ui/export/export_window.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "media/timecode.hpp"
#include "ui/export/export_rows.hpp"
#include "ui/layout.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

using exporting::CodecChoice;

namespace {

// One child id per mode, indexed by the ExportMode value, so that ImGui keeps a separate scroll
// position for each body; the order must follow the enum: Segments, Join, Split.
constexpr const char* kBodyIds[] = {"velko-export-body-segments", "velko-export-body-join", "velko-export-body-split"};

}  // namespace

std::optional<ExportMode> show_export_header(const Palette& p, ExportMode current) {
  std::optional<ExportMode> chosen;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // The row is at least 32 points wide, the close button's width, even when the region is
  // narrower.
  const float avail = std::max(ImGui::GetContentRegionAvail().x, pt(32));
  const ImVec2 title_size = text_size_at(kHeadingSize, "Экспорт");
  // The row is as tall as the larger of the 32-point buttons and the title text; each item is
  // centred in it by (row − its height) / 2.
  const float row = std::max(pt(32), title_size.y);
  text_at(ImGui::GetWindowDrawList(), kHeadingSize, ImVec2(start.x, start.y + (row - title_size.y) * 0.5f),
          p[6].u32(), "Экспорт");

  // Laid out from the right edge: the close button, then the tabs from last to first.
  float x = start.x + avail - pt(32);
  ImGui::SetCursorScreenPos(ImVec2(x, start.y + (row - pt(32)) * 0.5f));
  close_window_button(p, true);
  const auto& tabs = export_mode_tabs();
  // `k-- > 0` runs k from size − 1 down to 0 without wrapping the unsigned index; with no tabs the
  // loop does not run.
  for (std::size_t k = tabs.size(); k-- > 0;) {
    const ModeTab& tab = tabs[k];
    TextButtonStyle style;
    style.text_pt = 12;
    style.min_width_pt = 88;
    style.min_height_pt = 32;
    style.rounding_pt = 8;
    style.selected = tab.mode == current;
    const ImVec2 size = text_button_size(tab.label, style);
    // Each tab moves x left by its own width plus an 8-point gap. For example, with the close
    // button at avail − 32 and an 88-point tab, that tab starts at avail − 128, and the first tab
    // ends up leftmost.
    x -= pt(8) + size.x;
    ImGui::SetCursorScreenPos(ImVec2(x, start.y + (row - size.y) * 0.5f));
    // The tabs share one string id, so the index pushed here keeps their ImGui ids apart.
    ImGui::PushID(static_cast<int>(k));
    if (text_button(p, "velko-export-tab", tab.label, style, true, size).clicked) chosen = tab.mode;
    ImGui::PopID();
    item_tooltip(tab.hover);
  }
  // Items were placed at absolute positions, so the cursor goes back to the row's start and a
  // Dummy the size of the row reserves it; whatever follows starts below the header.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(avail, row));
  return chosen;
}

void show_segments_body(ExportSettings& s, const ExportInputs& in, std::optional<ExportAction>& action) {
  const Palette& p = in.palette;
  // Quality is offered only when re-encoding; with Copy there is nothing to tune.
  show_codec_choice(p, p[8], s, in.av1_available);
  if (s.codec != CodecChoice::Copy) {
    vertical_gap(12);
    show_quality_choice(p, p[8], s);
  }
  vertical_gap(16);
  // The result format comes from the selected video and codec; with no video selected it reads
  // "MP4".
  show_value_row("Результат", in.media ? result_container_label(*in.media, s.codec) : "MP4", "Формат результата", p);
  vertical_gap(4);
  // The one-file or many-files choice exists only when there are at least two segments.
  if (in.segment_count > 1) {
    const auto choices = segmented_choices(file_count_choices());
    // segmented_row returns the index of a clicked choice: index 1 sets one_file, and index 0
    // clears it.
    if (const auto clicked = segmented_row(p, "velko-export-file-count", choices, std::size_t{s.one_file ? 1u : 0u}))
      s.one_file = *clicked != 0;
    vertical_gap(4);
    if (s.one_file) {
      show_plain_note("Имя файла соберётся автоматически.", p[8]);
    } else {
      show_caption("Шаблон имени", p[8]);
      show_text_field("velko-segments-template", s.name_template, "{name}_cut_{n}",
                      "Пустое поле — {name}_cut_{n}. {name} — имя исходника, {n} — номер отрезка.");
    }
  } else {
    show_plain_note("Один отрезок — один файл.", p[8]);
  }
  vertical_gap(16);
  show_output_location(p, s, in.media, action);
  vertical_gap(16);
  // The save button's state comes from segments_button, with the enabling rule taken from
  // export_available.
  const bool available = export_available(in.segments_valid, s.codec, in.av1_available);
  show_export_buttons(p, "Сохранить", segments_button(available, s.codec, in.av1_available), action);
}

void show_split_body(SplitSettings& split, const ExportInputs& in, std::optional<ExportAction>& action) {
  const Palette& p = in.palette;
  ExportSettings& s = split.settings;
  // No duration is known without a selected video; nullopt flows into the estimate, the note and
  // the button.
  const std::optional<std::uint64_t> duration = in.media ? in.media->duration_ms : std::nullopt;
  // The estimate is made from the text as it stood when the frame began.
  const std::string estimate = split_estimate(duration, parse_split_interval(split));

  show_codec_choice(p, p[8], s, in.av1_available);
  if (s.codec == CodecChoice::Copy) {
    vertical_gap(4);
    show_note("Копирование делит по ключевым кадрам. Число и длина частей могут отличаться.", p[8], {});
  } else {
    vertical_gap(8);
    show_quality_choice(p, p[8], s);
  }
  vertical_gap(8);
  show_value_row("Интервал", estimate,
                 "Оценка: длительность видео, делённая на интервал, с округлением вверх; последняя часть может быть "
                 "короче.",
                 p);
  vertical_gap(4);
  std::vector<SegmentedChoice> presets;
  for (const SplitPreset& preset : split_presets())
    presets.push_back(SegmentedChoice{std::string(preset.label), std::string(preset.hover), true});
  // The highlighted preset is worked out from the parsed interval, so text typed to match a preset
  // highlights it. A click rewrites the text with that preset's timecode.
  if (const auto clicked =
          segmented_row(p, "velko-split-presets", presets, selected_split_preset(parse_split_interval(split))))
    split.interval_text = media::format_timecode(split_presets()[*clicked].ms);
  vertical_gap(4);
  // When show_text_field returns true, the text is replaced by its canonical form.
  if (show_text_field("velko-split-interval", split.interval_text, "00:10:00.000",
                      "Интервал в формате HH:MM:SS.mmm. Последняя часть может быть короче."))
    split.interval_text = canonical_interval_text(split.interval_text);

  // Parsed again after the preset and the field may have changed the text, so the note and the
  // button use this frame's final value.
  const auto interval = parse_split_interval(split);
  if (const auto note = split_interval_note(duration, interval)) {
    vertical_gap(4);
    show_note(note->text, p[8], note->hover);
  }
  vertical_gap(8);
  show_caption("Шаблон имени", p[8]);
  vertical_gap(4);
  show_text_field("velko-split-template", s.name_template, "{name}_cut_{n}",
                  "Пустое поле — имена по умолчанию. {name} — имя исходника, {n} — номер части.");
  vertical_gap(8);
  show_output_location(p, s, in.media, action);
  vertical_gap(4);
  show_export_buttons(p, "Разделить", split_button(duration, interval, s.codec, in.av1_available), action);
}

std::optional<ExportAction> show_export_settings(ExportWindowState& state, const ExportInputs& in) {
  std::optional<ExportAction> action;
  const auto index = static_cast<std::size_t>(state.mode);
  // Each mode keeps a scroll position of its own. Tab goes on into the body's
  // controls as if the scroll area were not there.
  if (ImGui::BeginChild(kBodyIds[index < 3 ? index : 0], ImVec2(0, 0), ImGuiChildFlags_None,
                        ImGuiWindowFlags_NavFlattened)) {
    switch (state.mode) {
      case ExportMode::Segments: show_segments_body(state.segment_settings, in, action); break;
      case ExportMode::Join: show_join_body(state.join, in, action); break;
      case ExportMode::Split: show_split_body(state.split, in, action); break;
    }
    // The rejection message is shown under whichever body is drawn.
    if (state.message) {
      vertical_gap(8);
      show_note(*state.message, in.palette[12], {});
    }
  }
  // ImGui requires EndChild whether or not BeginChild returned true.
  ImGui::EndChild();
  return action;
}

std::optional<ExportAction> show_export_section(ExportWindowState& state, const ExportInputs& in) {
  std::optional<ExportAction> action;
  // The 8 × 4 point item spacing holds for the whole section; it is popped after the child ends.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8, 4));
  // A negative available height is clamped to 0.
  const float height = std::max(in.available_height, 0.0f);
  std::optional<ExportMode> chosen;
  // The section has a fixed width of 424 points and neither a scrollbar nor wheel scrolling of its
  // own; scrolling is left to each mode's body child.
  if (ImGui::BeginChild("velko-export-section", ImVec2(pt(kExportSectionWidth), height), ImGuiChildFlags_None,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                            ImGuiWindowFlags_NavFlattened)) {
    chosen = show_export_header(in.palette, state.mode);
    vertical_gap(16);
    action = show_export_settings(state, in);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  // The old body has finished this frame; the new mode is drawn from the next one.
  if (chosen) state.mode = *chosen;
  return action;
}

}  // namespace velko::ui
