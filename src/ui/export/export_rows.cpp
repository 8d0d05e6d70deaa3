/*
 * Draws the export window's shared rows with the immediate-mode toolkit: captions, notes,
 * title–value rows, the codec, quality and folder segmented rows, a one-line text field and the
 * two foot buttons. The choice rows turn the rule tables into segmented choices, draw them, and
 * write a click straight into the ExportSettings passed in. Clicks that need the App (pick a
 * folder, run, close) are instead written into the caller's optional action, and a later write
 * overwrites an earlier one. Several rows draw at a saved cursor, then return to it and add a
 * Dummy of the whole row, so the layout advances by exactly one row. Every row also describes
 * itself through access_report.
 */
#include "ui/export/export_rows.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "ui/icons.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

// The toolkit already adds ItemSpacing.y after each item, so subtracting it makes the visible gap
// exactly pt(points); e.g. pt(points) of 8 with a spacing of 4 moves the cursor 4 further.
void vertical_gap(float points) {
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pt(points) - ImGui::GetStyle().ItemSpacing.y);
}

void show_caption(std::string_view text, const Rgba& colour) { text_item(text, kCaptionSize, colour); }

void show_note(std::string_view text, const Rgba& colour, std::string_view hover) {
  wrapped_text_item(text, kCaptionSize, colour);
  item_tooltip(hover);
  access_report(AccessNode{AccessRole::Label, std::string(text)});
}

void show_plain_note(std::string_view text, const Rgba& colour) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Clamped to 1 so the wrap width given to CalcTextSize is never zero or negative.
  const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::PushFont(font(kCaptionSize));
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, avail);
  ImGui::PopFont();
  const float row = std::max(pt(32), size.y);
  // Centres the text vertically in a row at least pt(32) high; e.g. a 16-high text in a 32-high
  // row starts 8 lower.
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + (row - size.y) * 0.5f));
  wrapped_text_item(text, kCaptionSize, colour);
  // Returning to the start and adding a Dummy of avail × row makes the layout advance by one row,
  // wherever the wrapped text left the cursor.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(avail, row));
  access_report(AccessNode{AccessRole::Label, std::string(text)});
}

void show_value_row(std::string_view title, std::string_view value, std::string_view hover, const Palette& p) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 ts = text_size_at(kCaptionSize, title), vs = text_size_at(kCaptionSize, value);
  const float row = std::max(ts.y, vs.y);
  text_at(ImGui::GetWindowDrawList(), kCaptionSize, start, p[8].u32(), title);
  // The value is right-aligned at avail − its width, but never closer than pt(8) after the title;
  // e.g. avail 200, title 30 and value 50 give x = 150, while a 190-wide value gives max(10, 38) =
  // 38.
  ImGui::SetCursorScreenPos(ImVec2(start.x + std::max(avail - vs.x, ts.x + pt(8)), start.y));
  text_item(value, kCaptionSize, p[6]);
  item_tooltip(hover);
  access_report(AccessNode{AccessRole::Label, std::string(title) + ": " + std::string(value)});
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(avail, row));
}

std::vector<SegmentedChoice> segmented_choices(std::span<const RowChoice> choices) {
  std::vector<SegmentedChoice> out;
  out.reserve(choices.size());
  // Copies each string_view into owned strings for SegmentedChoice.
  for (const RowChoice& c : choices) out.push_back(SegmentedChoice{std::string(c.label), std::string(c.hover), c.enabled});
  return out;
}

void show_codec_choice(const Palette& p, const Rgba& caption, ExportSettings& settings, bool av1_ok) {
  show_caption("Режим", caption);
  vertical_gap(4);
  const auto choices = segmented_choices(codec_choices(av1_ok));
  // The segment index is the enum's value and back, so the order of codec_choices must match the
  // order of CodecChoice.
  if (const auto clicked = segmented_row(p, "velko-export-codec", choices, static_cast<std::size_t>(settings.codec)))
    settings.codec = static_cast<exporting::CodecChoice>(*clicked);
  vertical_gap(4);
  const NoteText note = codec_note(settings.codec, av1_ok);
  show_note(note.text, caption, note.hover);
}

void show_quality_choice(const Palette& p, const Rgba& caption, ExportSettings& settings) {
  show_caption("Качество", caption);
  vertical_gap(4);
  const auto choices = segmented_choices(quality_choices(settings.codec));
  if (const auto clicked =
          segmented_row(p, "velko-export-quality", choices, static_cast<std::size_t>(settings.quality)))
    settings.quality = static_cast<exporting::Quality>(*clicked);
}

void show_output_location(const Palette& p, ExportSettings& settings, const media::MediaInfo* source,
                          std::optional<ExportAction>& action) {
  show_caption("Папка", p[8]);
  vertical_gap(4);
  const auto choices = segmented_choices(folder_choices());
  if (const auto clicked = segmented_row(p, "velko-export-folder", choices, folder_choice_index(settings.output))) {
    // Choices 0 and 1 give a location at once; for the third, folder_choice_clicked returns
    // nothing, so the App is asked to pick a folder and the row keeps the old selection until one
    // is stored.
    if (auto location = folder_choice_clicked(*clicked))
      settings.output = std::move(*location);
    else
      action = export_action::PickOutputFolder{};
  }
  vertical_gap(8);

  const NoteText line = folder_line(settings, source);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // At least pt(32), so the label's width of avail − pt(24) stays positive.
  const float avail = std::max(ImGui::GetContentRegionAvail().x, pt(32));
  const float row = std::max(pt(16), text_size_at(kCaptionSize, line.text).y);
  const ImVec2 icon_min(start.x, start.y + (row - pt(16)) * 0.5f);
  svg_icon(ImGui::GetWindowDrawList(), Image{icon("folder-open"), p[8].u32()}, icon_min,
           ImVec2(icon_min.x + pt(16), icon_min.y + pt(16)));
  // The label starts past the 16-point icon and an 8-point gap.
  ImGui::SetCursorScreenPos(ImVec2(start.x + pt(16) + pt(8), start.y));
  one_line_label("velko-export-folder-line", line.text, kCaptionSize, p[8], line.hover, avail - pt(24));
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(avail, row));
}

bool show_text_field(std::string_view id, std::string& text, std::string_view hint, std::string_view hover) {
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::PushFont(font(kBodySize));
  // Padding that makes font plus both paddings 32 points, but never less than the style's own
  // padding; e.g. a 14-point font gives 9 above and below.
  const float pad_y = std::max((pt(32) - ImGui::GetFontSize()) * 0.5f, ImGui::GetStyle().FramePadding.y);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pt(10), pad_y));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, pt(8));
  ImGui::SetNextItemWidth(-FLT_MIN);
  const std::string hint_text(hint);
  // capacity() + 1 counts the terminating null; with CallbackResize the toolkit calls grow_string
  // with the string as user data when typed text outgrows the buffer.
  ImGui::InputTextWithHint("##velko-field", hint_text.c_str(), text.data(), text.capacity() + 1,
                           ImGuiInputTextFlags_CallbackResize, grow_string, &text);
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
  // Read right after the field so it refers to the field and not to a later item.
  const bool left = ImGui::IsItemDeactivated();
  item_tooltip(hover);
  AccessNode node{AccessRole::TextField, std::string(hint), ui_enabled()};
  node.text = text;
  node.min = ImGui::GetItemRectMin();
  node.max = ImGui::GetItemRectMax();
  access_report(std::move(node));
  ImGui::PopID();
  return left;
}

void show_export_buttons(const Palette& p, std::string_view label, const MainButtonState& state,
                         std::optional<ExportAction>& action) {
  const bool live = state.enabled && ui_enabled();
  const ImVec2 ts = text_size_at(kButtonSize, label);
  // Wide enough for padding, icon, gap and label, and never under 152 points.
  const ImVec2 size(std::max(pt(152), pt(16) + pt(8) + ts.x + pt(32)), pt(32));
  bool clicked = false, hovered = false, pressed = false, focused = false;
  {
    DisabledScope off(!live);
    // The && live keeps a click from counting while the button is disabled.
    clicked = ImGui::InvisibleButton("velko-export-run", size) && live;
  }
  if (live) {
    hovered = ImGui::IsItemHovered();
    pressed = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    focused = item_shows_keyboard_focus();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const Rgba black = rgb(0x000000);
  // Disabled uses p[2]; otherwise the accent darkens toward black by 14% while pressed and 7%
  // while hovered.
  const Rgba fill = !live ? p[2] : pressed ? mix(p[9], black, 0.14f) : hovered ? mix(p[9], black, 0.07f) : p[9];
  const Rgba content = live ? p[10] : p[8];
  draw->AddRectFilled(a, b, fill.u32(), pt(8));
  if (focused) draw_focus_ring(draw, a, b, p, 2.0f, 10.0f);
  const float content_w = pt(16) + pt(8) + ts.x;
  // Centres icon and label together, pinned to the left edge when they are wider than the button.
  const float x = a.x + std::max((b.x - a.x - content_w) * 0.5f, 0.0f);
  const float cy = (a.y + b.y) * 0.5f;
  draw_icon_centered(draw, icon("scissors"), ImVec2(x + pt(8), cy), content.u32());
  text_at(draw, kButtonSize, ImVec2(x + pt(24), cy - ts.y * 0.5f), content.u32(), label);
  if (!live) item_tooltip(state.reason, true);
  AccessNode node{AccessRole::Button, std::string(label), live, std::nullopt, clicked};
  node.min = a;
  node.max = b;
  access_report(std::move(node));
  if (clicked) action = export_action::RunExport{};

  ImGui::SameLine(0, pt(8));
  TextButtonStyle cancel;
  cancel.text_pt = kButtonSize;
  cancel.min_width_pt = 96;
  cancel.min_height_pt = 32;
  if (text_button(p, "velko-export-cancel", "Отмена", cancel, true).clicked) action = export_action::CloseExportWindow{};
}

}  // namespace velko::ui
