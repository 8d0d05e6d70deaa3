// The Join mode's body: the sources header, the join order's rows, the videos
// left out, the codec, quality and folder rows and "Склеить".
#include <imgui_internal.h>

#include <algorithm>

#include "ui/export/export_rows.hpp"
#include "ui/export/export_window.hpp"
#include "ui/layout.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

using exporting::CodecChoice;

// Lays out one 32pt row by absolute positions: the title on the left, the add button flush right
// and "Восстановить" to its left. The cursor then returns to the row's start and a Dummy reserves
// the row, so what follows starts below it.
void show_join_sources(JoinView& view, const media::MediaList& library, const Palette& p,
                       std::optional<ExportAction>& action, JoinList& list) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Kept to at least 32pt so the add button, placed 32pt in from the right edge, never starts left
  // of the row.
  const float avail = std::max(ImGui::GetContentRegionAvail().x, pt(32));
  const std::string title = join_sources_title(view.size(), library.size());
  const ImVec2 ts = text_size_at(kCaptionSize, title);
  const float row = pt(32);
  text_at(ImGui::GetWindowDrawList(), kCaptionSize, ImVec2(start.x, start.y + (row - ts.y) * 0.5f), p[8].u32(), title);
  access_report(AccessNode{AccessRole::Label, title});

  // Buttons are placed right to left: the add button takes the last 32pt, and the restore button's
  // width is measured first so it can sit 8pt to its left.
  float x = start.x + avail - pt(32);
  ImGui::SetCursorScreenPos(ImVec2(x, start.y));
  if (icon_button(p, icon("plus"), "Добавить видео", true, Look::Plain).clicked) action = export_action::AddJoinVideos{};

  const RowChoice restore = restore_button(library.size());
  TextButtonStyle style;
  style.text_pt = 12;
  style.min_height_pt = 32;
  style.rounding_pt = 8;
  const ImVec2 size = text_button_size(restore.label, style);
  x -= pt(8) + size.x;
  ImGui::SetCursorScreenPos(ImVec2(x, start.y));
  // The order is replaced through the view, so the view follows the change without taking the
  // whole list in anew.
  if (text_button(p, "velko-join-restore", restore.label, style, restore.enabled, size).clicked)
    view.fill(list, library);
  // The hover text covers both states; the second argument tells the tooltip whether the button is
  // disabled.
  item_tooltip(restore.hover, !restore.enabled);

  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(avail, row));
}

namespace {

// One row of the join order: its place, name and duration, and its buttons.
void show_join_row(const JoinEntry& e, std::size_t row, std::size_t count, const Palette& p,
                   std::optional<JoinRowAction>& row_action) {
  // Each row's buttons share their labels, so the row number gives each row its own ID scope.
  ImGui::PushID(static_cast<int>(row));
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, pt(64));
  const float height = pt(36);
  const ImVec2 a = start, b(start.x + width, start.y + height);
  ImGui::GetWindowDrawList()->AddRectFilled(a, b, p[2].u32(), pt(8));

  const float inner = width - pt(16);
  float x = start.x + pt(8);
  // Centres the caption font in the 36pt card and advances x past the cell plus an 8pt gap, so
  // cells sit left to right in call order.
  auto text_cell = [&](const char* id, std::string_view text, const Rgba& colour, std::string_view hover, float w) {
    const float th = font(kCaptionSize)->FontSize;
    ImGui::SetCursorScreenPos(ImVec2(x, start.y + (height - th) * 0.5f));
    one_line_label(id, text, kCaptionSize, colour, hover, w);
    x += w + pt(8);
  };
  // Positions are shown from 1; row 0 reads "1".
  text_cell("velko-join-position", std::to_string(row + 1), p[8], {}, pt(24));
  // Keeps at least 40pt for the name, so a narrow window squeezes it rather than making it
  // negative.
  const float name_w = std::max(inner - pt(216), pt(40));
  text_cell("velko-join-name", e.media->file_name, p[6], e.media->file_name, name_w);
  const NoteText duration = join_row_duration(*e.media);
  text_cell("velko-join-duration", duration.text, p[8], duration.hover, pt(88));

  const float by = start.y + (height - pt(32)) * 0.5f;
  // The buttons end at the card's right margin.
  x = b.x - pt(8) - 3 * pt(32) - 2 * pt(4);
  ImGui::SetCursorScreenPos(ImVec2(x, by));
  // Up is disabled on the first row and down on the last. The action carries the path index, not
  // the row number, and is only recorded here; if several buttons are clicked in one frame, the
  // last one wins.
  if (icon_button(p, icon("player-track-prev-filled"), "Переместить выше", row > 0, Look::Plain).clicked)
    row_action = JoinRowAction::move(e.path_index, -1);
  ImGui::SetCursorScreenPos(ImVec2(x + pt(36), by));
  if (icon_button(p, icon("player-track-next-filled"), "Переместить ниже", row + 1 < count, Look::Plain).clicked)
    row_action = JoinRowAction::move(e.path_index, +1);
  ImGui::SetCursorScreenPos(ImVec2(x + pt(72), by));
  if (icon_button(p, icon("x"), "Убрать из склейки; видео останется в библиотеке", true, Look::Danger).clicked)
    row_action = JoinRowAction::remove(e.path_index);

  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, height));
  ImGui::PopID();
}

// One video left out, with its button that brings it back.
bool show_excluded_row(const media::MediaInfo& m, std::size_t i, const Palette& p) {
  // Returns true when this row's button was clicked; the caller turns that into an add.
  ImGui::PushID(static_cast<int>(i));
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, pt(88));
  const float height = pt(32);
  // Leaves 40pt on the right for the 32pt button and its gap.
  const float name_w = std::max(width - pt(40), pt(48));
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + (height - font(kCaptionSize)->FontSize) * 0.5f));
  one_line_label("velko-join-excluded-name", m.file_name, kCaptionSize, p[6], m.file_name, name_w);
  ImGui::SetCursorScreenPos(ImVec2(start.x + width - pt(32), start.y));
  const bool clicked = icon_button(p, icon("plus"), "Вернуть в склейку", true, Look::Plain).clicked;
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, height));
  ImGui::PopID();
  return clicked;
}

}  // namespace

// The clipper draws only the visible rows, so a long order costs per frame only the rows on
// screen, each fetched from the view by index.
void show_join_rows(const JoinView& view, const media::MediaList& library, const Palette& p,
                    std::optional<JoinRowAction>& row_action) {
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(view.size()));
  while (clipper.Step())
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
      const auto r = static_cast<std::size_t>(row);
      show_join_row(view.row(r, library), r, view.size(), p, row_action);
    }
}

// Returns the video whose button was clicked. It returns nothing when the header is closed or no
// button was clicked.
std::optional<const media::MediaInfo*> show_excluded_list(const JoinView& view, const media::MediaList& library,
                                                          const Palette& p) {
  const std::size_t count = view.excluded_size();
  // The "###" part fixes the header's ID while the count in its label changes, so its open state
  // survives the count changing.
  const std::string title = excluded_title(count) + "###velko-join-excluded";
  ImGui::PushFont(font(kCaptionSize));
  ImGui::PushStyleColor(ImGuiCol_Text, p[8].vec4());
  // The header starts closed the first time it appears; after that, the user's choice stands.
  ImGui::SetNextItemOpen(false, ImGuiCond_Once);
  const bool open = ImGui::CollapsingHeader(title.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  // Reports the label without the ID suffix, along with whether the header is open.
  access_report(AccessNode{AccessRole::Button, excluded_title(count), true, open});
  if (!open) return std::nullopt;
  std::optional<const media::MediaInfo*> returned;
  // With AutoResizeY, the area grows with its rows up to 80pt and scrolls beyond that.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, pt(80)));
  // Tab passes through the scroll areas as through the rest of the window.
  if (ImGui::BeginChild("velko-join-excluded-list", ImVec2(0, 0), ImGuiChildFlags_AutoResizeY,
                        ImGuiWindowFlags_NavFlattened)) {
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(count));
    while (clipper.Step())
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const media::MediaInfo& m = view.excluded(static_cast<std::size_t>(i), library);
        if (show_excluded_row(m, static_cast<std::size_t>(i), p)) returned = &m;
      }
  }
  // Called whether or not BeginChild returned true, as Dear ImGui requires for child windows.
  ImGui::EndChild();
  return returned;
}

// The order of steps matters. The view is brought up to date, the facts are read, and a Copy
// choice is forced to H.264 before the codec row is drawn. A row edit is applied after all rows
// are drawn, and the facts are then read again, so the notes, codec row and button below describe
// the edited list.
void show_join_body(JoinList& list, const ExportInputs& in, std::optional<ExportAction>& action) {
  const Palette& p = in.palette;
  ExportSettings& s = list.settings;
  // Without the App's view (the section drawn on its own) one lives for the frame.
  std::optional<JoinView> own;
  // A view made for this frame alone starts empty, so the settle below takes in the whole list
  // each frame.
  JoinView& view = in.join_view ? *in.join_view : own.emplace();
  // Never a part of the list: one still being taken in is finished here.
  if (!list.initialised)
    view.fill(list, in.library);
  else
    view.settle(list, in.library);

  show_join_sources(view, in.library, p, action, list);
  // Held as a pointer because it is fetched again after a row edit.
  const JoinView::Facts* facts = &view.facts(in.library, in.encoders, in.avx2);
  force_h264_for_join(s, view.size(), facts->compatible);

  vertical_gap(4);
  std::optional<JoinRowAction> row_action;
  // A video brought back joins the end of the order, which may lie below what
  // the rows' scroll area shows: the area scrolls to it once it is drawn.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // A flag in ImGui's state storage carries the scroll request across frames: it is set when a
  // video is brought back and consumed when the rows are next drawn.
  const ImGuiID reveal_last = ImGui::GetID("velko-join-reveal-last");
  if (view.size() > 0) {
    // The rows area grows to at most 120pt, about three 36pt rows, then scrolls.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, pt(120)));
    if (ImGui::BeginChild("velko-join-rows", ImVec2(0, 0), ImGuiChildFlags_AutoResizeY, ImGuiWindowFlags_NavFlattened)) {
      show_join_rows(view, in.library, p, row_action);
      if (storage->GetBool(reveal_last)) {
        // Called after the last clipped row, so it scrolls the bottom of the order into view. The
        // flag is cleared so this happens once, and an extra frame is requested so the scroll is
        // drawn.
        ImGui::SetScrollHereY(1.0f);
        storage->SetBool(reveal_last, false);
        request_next_frame();
      }
    }
    ImGui::EndChild();
  } else {
    show_plain_note("Список пуст — добавьте видео.", p[8]);
  }
  if (row_action) {
    // The rows' edit counts for the rest of the body, so that its rows and notes agree.
    view.apply(list, in.library, *row_action);
    facts = &view.facts(in.library, in.encoders, in.avx2);
  }
  const bool compatible = facts->compatible;
  const bool av1_ok = facts->av1;

  if (const auto& note = facts->note) {
    vertical_gap(4);
    show_note(note->text, p[8], note->hover);
  }
  if (view.excluded_size() > 0) {
    vertical_gap(8);
    if (const auto returned = show_excluded_list(view, in.library, p);
        returned && view.add(list, in.library, (*returned)->path)) {
      storage->SetBool(reveal_last, true);
      request_next_frame();
    }
  }

  vertical_gap(8);
  show_caption("Режим", p[8]);
  vertical_gap(4);
  const auto choices = segmented_choices(join_codec_choices(view.size(), compatible, av1_ok));
  // The clicked index is cast straight to CodecChoice, so the choices' order follows the enum's
  // values.
  if (const auto clicked = segmented_row(p, "velko-join-codec", choices, static_cast<std::size_t>(s.codec)))
    s.codec = static_cast<CodecChoice>(*clicked);
  if (const auto note = join_incompatible_note(view.size(), compatible)) {
    vertical_gap(4);
    show_note(note->text, p[8], note->hover);
  }
  vertical_gap(4);
  const NoteText codec = join_codec_note(s.codec, view.size(), av1_ok);
  show_note(codec.text, p[8], codec.hover);
  // Quality matters only when re-encoding, so the row is hidden for Copy.
  if (s.codec != CodecChoice::Copy) {
    vertical_gap(8);
    show_quality_choice(p, p[8], s);
  }
  vertical_gap(8);
  // The output row is given the first joined video, or null when the order is empty.
  show_output_location(p, s, view.size() == 0 ? nullptr : view.row(0, in.library).media, action);
  vertical_gap(8);
  show_export_buttons(p, "Склеить",
                      join_button(view.size(), facts->durations_known, s.codec, compatible, av1_ok), action);
}

}  // namespace velko::ui
