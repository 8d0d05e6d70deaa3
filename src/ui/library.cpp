/*
 * Draws the library panel with the toolkit's immediate-mode calls and turns what the user does
 * there into at most one LibraryAction per frame, while leaving the library itself unchanged.
 * show_library_side_panel opens a resizable window and calls show_library_list, which draws the
 * header and then a clipped list of rows through draw_row. Each row takes its geometry from
 * library_row_layout, which works in points, and converts it to pixels. Every part writes into a
 * caller-owned slot only while that slot is empty, and plan_library_action turns the request that
 * comes back into the steps the application takes. The g_rows_drawn counter is reset by
 * show_library_list and raised by each drawn row.
 */
#include "ui/library.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "ui/icons.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

namespace {

std::size_t g_rows_drawn = 0;

// Converts a pair of point lengths to toolkit pixels.
ImVec2 px(float x, float y) { return ImVec2(pt(x), pt(y)); }

// One line of text at a size, cut short with an ellipsis where it passes x1.
void line_cut_short(ImDrawList* draw, ImFont* f, ImVec2 pos, float x1, ImU32 colour, std::string_view text) {
  const char* b = text.data();
  const char* e = text.data() + text.size();
  // The text is measured unwrapped at the font's own size. When it ends at or before x1 it is
  // drawn as is, which skips the cost of computing an ellipsis.
  const ImVec2 size = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, b, e);
  if (pos.x + size.x <= x1) {
    draw->AddText(f, f->FontSize, pos, colour, b, e);
    return;
  }
  ImGui::PushFont(f);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // The clip and the ellipsis both end at x1. The size measured above is passed in so the text is
  // not measured a second time.
  ImGui::RenderTextEllipsis(draw, pos, ImVec2(x1, pos.y + size.y), x1, x1, b, e, &size);
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// The cursor state an item's ItemSize changes, so that a button placed inside a
// row does not move the layout of the rows after it.
struct CursorState {
  ImVec2 pos, prev_line_pos, prev_line_size, curr_line_size, max_pos;
  float prev_base = 0, curr_base = 0;

  static CursorState save() {
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    return CursorState{w->DC.CursorPos,     w->DC.CursorPosPrevLine, w->DC.PrevLineSize,
                       w->DC.CurrLineSize,  w->DC.CursorMaxPos,      w->DC.PrevLineTextBaseOffset,
                       w->DC.CurrLineTextBaseOffset};
  }
  void restore() const {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    w->DC.CursorPos = pos;
    w->DC.CursorPosPrevLine = prev_line_pos;
    w->DC.PrevLineSize = prev_line_size;
    w->DC.CurrLineSize = curr_line_size;
    w->DC.CursorMaxPos = max_pos;
    w->DC.PrevLineTextBaseOffset = prev_base;
    w->DC.CurrLineTextBaseOffset = curr_base;
  }
};

// Draws one library row and registers its click target and remove button. A Select or Remove
// request goes into `slot` only when the slot is still empty, so the first row that acts in a
// frame wins.
void draw_row(const media::MediaInfo& info, std::size_t i, bool is_selected, const Palette& p,
              std::optional<LibraryAction>& slot) {
  const float s = pixels_per_point();
  const bool live = ui_enabled();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // The layout is computed in points, so the pixel origin and width are divided by the scale here
  // and multiplied back by a and b below.
  const LibraryRowLayout l = library_row_layout(start.x / s, start.y / s, width / s);
  auto a = [&](const Rect& r) { return ImVec2(r.x0 * s, r.y0 * s); };
  auto b = [&](const Rect& r) { return ImVec2(r.x1 * s, r.y1 * s); };

  // The row itself only takes its room; hover is read from its rectangle.
  ImGui::Dummy(ImVec2(width, pt(kLibraryRowHeight)));
  // The cursor position just below the row is saved here. The remove button is placed with
  // SetCursorScreenPos later, and restoring this state afterwards keeps the next row from being
  // moved by it.
  const CursorState after_row = CursorState::save();
  const bool row_hovered = live && ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(a(l.row), b(l.row));

  // The interactive area: clicks and keyboard focus.
  ImGui::PushID("library-item");
  // The ID comes from the index under a fixed prefix, so every row has its own ID even when two
  // file names are the same.
  const ImGuiID id = ImGui::GetCurrentWindow()->GetID(static_cast<int>(i));
  ImGui::PopID();
  // The interactive rectangle is kept at least one pixel wide, even when the row is so narrow that
  // interact.x1 falls on its left edge.
  const ImRect interact(a(l.interact), ImVec2(std::max(b(l.interact).x, a(l.interact).x + 1.0f), b(l.interact).y));
  bool clicked = false, focused = false;
  if (live) {
    if (ImGui::ItemAdd(interact, id)) {
      bool hovered = false, held = false;
      clicked = ImGui::ButtonBehavior(interact, id, &hovered, &held);
      focused = item_shows_keyboard_focus();
      // When keyboard navigation lands on this row, the list scrolls to bring it into view.
      if (ImGui::GetCurrentContext()->NavJustMovedToId == id) ImGui::ScrollToItem();
    }
  } else {
    ImGui::BeginDisabled();
    // When the UI is disabled the row is still registered, inside a disabled block, so the item
    // and its ID exist but cannot be clicked.
    ImGui::ItemAdd(interact, id);
    ImGui::EndDisabled();
  }

  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (is_selected) {
    // A selected row gets the active fill and the accent bar, and these replace the hover fill.
    draw->AddRectFilled(a(l.row), b(l.row), p.control_active.u32(), pt(6));
    draw->AddRectFilled(a(l.accent), b(l.accent), p.accent.u32(), pt(1));
  } else if (row_hovered) {
    draw->AddRectFilled(a(l.row), b(l.row), p.control_hover.u32(), pt(6));
  }
  if (focused) draw_focus_ring(draw, a(l.row), b(l.row), p, -0.75f, 6.0f);
  {
    AccessNode node{AccessRole::Button, info.file_name, live, is_selected, clicked};
    node.focused = focused;
    access_report(std::move(node));
  }

  if (l.caption_shown) {
    const ImVec2 c0 = a(l.caption), c1 = b(l.caption);
    draw->PushClipRect(c0, c1, true);
    ImFont* name_font = bold_font(13);
    ImFont* details_font = font(12);
    line_cut_short(draw, name_font, c0, c1.x, p.text_primary.u32(), info.file_name);
    const std::string details = library_details_line(info);
    // The details line sits one point below the name line and is measured from the bold font's
    // size.
    line_cut_short(draw, details_font, ImVec2(c0.x, c0.y + name_font->FontSize + pt(1)), c1.x,
                   p.text_muted.u32(), details);
    draw->PopClipRect();
  }

  // The remove button, centred in its square.
  std::optional<LibraryAction> remove;
  {
    const ImVec2 centre((a(l.remove).x + b(l.remove).x) * 0.5f, (a(l.remove).y + b(l.remove).y) * 0.5f);
    // The cursor goes 16 points up and left of the centre of the remove square.
    ImGui::SetCursorScreenPos(ImVec2(centre.x - pt(16), centre.y - pt(16)));
    ImGui::PushID("library-remove");
    ImGui::PushID(static_cast<int>(i));
    const std::string hint = fmt::format("Убрать «{}» из списка", info.file_name);
    if (icon_button(p, icon("x"), hint, true, Look::Danger, "velko-library-remove").clicked)
      remove = LibraryAction{LibraryAction::Kind::Remove, i};
    ImGui::PopID();
    ImGui::PopID();
    // Undoes the layout effect of the button, so the cursor stays where the row's Dummy left it.
    after_row.restore();
  }

  if (row_hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // Within a row a remove request beats a select request.
  if (!slot) {
    if (remove)
      slot = remove;
    else if (clicked)
      slot = LibraryAction{LibraryAction::Kind::Select, i};
  }
  ++g_rows_drawn;
}

}  // namespace

std::optional<std::size_t> visible_selection(std::optional<std::size_t> selected, std::size_t library_size) {
  // For example, a selection of 3 in a library of 3 items is shown as no selection.
  if (selected && *selected < library_size) return selected;
  return std::nullopt;
}

LibraryStep plan_library_action(const LibraryAction& action, std::size_t library_size,
                                std::optional<std::size_t> selected) {
  LibraryStep step;
  step.selected = selected;
  switch (action.kind) {
    case LibraryAction::Kind::AddVideo:
      step.open_add_dialog = true;
      break;
    case LibraryAction::Kind::Select:
      // Selecting the item that is already selected, or an index past the end, gives a step with
      // no load and the same selection.
      if (action.index < library_size && selected != action.index) {
        step.selected = action.index;
        step.load = LibraryStep::Load::Item;
      }
      break;
    case LibraryAction::Kind::Remove: {
      const std::size_t i = action.index;
      // An index past the end removes nothing and keeps the selection.
      if (i >= library_size) break;
      step.remove = i;
      const std::size_t left = library_size - 1;
      if (selected && *selected == i) {
        step.drop_preview = true;
        if (left > 0) {
          // The item that takes the removed one's place is selected, or the new last item when the
          // removed one was last. With 3 items and index 2 selected and removed, left is 2 and the
          // new selection is min(2, 1) = 1. Removing index 0 selects the new index 0.
          step.selected = std::min(i, left - 1);
          step.load = LibraryStep::Load::Item;
        } else {
          step.selected = std::nullopt;
          step.load = LibraryStep::Load::Empty;
        }
      } else if (selected && i < *selected) {
        // Removing an entry before the selection moves the selection down one place. With 3
        // selected and 1 removed, the selection becomes 2. A removal after the selection leaves it
        // unchanged.
        step.selected = *selected - 1;
      }
      break;
    }
  }
  return step;
}

std::string library_details_line(const media::MediaInfo& info) {
  const std::string_view container = info.container.empty() ? std::string_view("—") : info.container;
  if (!info.duration_ms) return fmt::format("{} · —", container);
  const std::uint64_t ms = *info.duration_ms;
  // For 3723456 ms this prints 01:02:03.456. Hours are not taken modulo 24, so 100 hours prints as
  // 100.
  return fmt::format("{} · {:02}:{:02}:{:02}.{:03}", container, ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60,
                     ms % 1000);
}

LibraryRowLayout library_row_layout(float left, float top, float width) {
  LibraryRowLayout l;
  const float right = left + width, bottom = top + kLibraryRowHeight;
  l.row = Rect{left, top, right, bottom};
  // The remove square is 30 points wide, and its centre sits 19 points in from the right edge at
  // the row's vertical middle.
  const float cx = right - 19, cy = top + kLibraryRowHeight / 2;
  l.remove = Rect{cx - 15, cy - 15, cx + 15, cy + 15};
  // The click area stops 2 points before the remove square, so a click on the button does not also
  // select the row.
  l.interact = Rect{left, top, std::max(left, l.remove.x0 - 2), bottom};
  const float cap_x0 = left + 12;
  // The caption width works out to width − 52. It is shown only above 12, which means for rows
  // wider than 64 points. At width 192 it runs from 12 to 152.
  l.caption = Rect{cap_x0, top + 4, std::max(cap_x0, l.remove.x0 - 6), bottom - 4};
  l.caption_shown = l.caption.width() > 12;
  // The accent bar is 2 points wide and 28 points high, inset 4 points from the left edge and 8
  // points from the top and bottom.
  l.accent = Rect{left + 4, top + 8, left + 6, bottom - 8};
  return l;
}

float library_panel_width(float wanted_pt) {
  return std::clamp(wanted_pt, kLibraryPanelMinWidth, kLibraryPanelMaxWidth);
}

std::size_t library_rows_drawn() { return g_rows_drawn; }

float library_side_panel_width() {
  const ImGuiWindow* w = ImGui::FindWindowByName("velko-library-panel");
  // Returns 0 when the panel window has never been created or is not active.
  return w && w->Active ? w->Size.x : 0.0f;
}

void show_library_header(const Palette& p, std::size_t count, std::optional<LibraryAction>& slot) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // The header is at least 32 points wide, which leaves room for the add button.
  const float avail = std::max(ImGui::GetContentRegionAvail().x, pt(32));
  const float row_h = pt(32);
  ImDrawList* draw = ImGui::GetWindowDrawList();

  ImFont* heading = bold_font(14);
  constexpr std::string_view kHeading = "Исходники";
  const ImVec2 hs = heading->CalcTextSizeA(heading->FontSize, FLT_MAX, 0.0f, kHeading.data(),
                                           kHeading.data() + kHeading.size());
  draw->AddText(heading, heading->FontSize, ImVec2(start.x, start.y + (row_h - hs.y) * 0.5f), p.text_primary.u32(),
                kHeading.data(), kHeading.data() + kHeading.size());
  if (count > 0) {
    const std::string n = std::to_string(count);
    const ImVec2 ns = text_size_at(kSmallSize, n);
    // On the heading's baseline side: both centred in the row.
    text_at(draw, kSmallSize, ImVec2(start.x + hs.x + pt(6), start.y + (row_h - ns.y) * 0.5f), p.text_muted.u32(), n);
  }
  // The add button sits in the last 32 points of the row.
  ImGui::SetCursorScreenPos(ImVec2(start.x + avail - pt(32), start.y));
  if (icon_button(p, icon("plus"), "Добавить файлы", true, Look::Plain).clicked && !slot)
    slot = LibraryAction{LibraryAction::Kind::AddVideo, 0};
  ImGui::SetCursorScreenPos(start);
  // The cursor goes back to the row's start, and a Dummy then reserves the row's height so the
  // cursor ends up below the header. Its width stops 6 points short of the button.
  ImGui::Dummy(ImVec2(std::max(avail - pt(32) - pt(6), 1.0f), row_h));
}

void show_library_rows(const media::MediaList& library, const Palette& p,
                       std::optional<std::size_t> selected, std::optional<LibraryAction>& slot) {
  selected = visible_selection(selected, library.size());
  // Only the vertical item spacing is set, to the row gap. One row plus one gap is the stride
  // given to the clipper below, so the heights it estimates match what is drawn.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, pt(kLibraryRowSpacing)));
  // Only the rows in view are laid out and drawn; the rest only count for the scroll height.
  ImGuiListClipper clipper;
  // The clipper takes an int count, so the size is capped at INT32_MAX.
  clipper.Begin(static_cast<int>(std::min<std::size_t>(library.size(), INT32_MAX)),
                pt(kLibraryRowHeight + kLibraryRowSpacing));
  while (clipper.Step()) {
    for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
      const auto i = static_cast<std::size_t>(r);
      draw_row(library[i], i, selected == i, p, slot);
    }
  }
  clipper.End();
  ImGui::PopStyleVar();
}

std::optional<LibraryAction> show_library_list(const Palette& p, const media::MediaList& library,
                                               std::optional<std::size_t> selected) {
  // Reset here so that library_rows_drawn counts only this frame's rows.
  g_rows_drawn = 0;
  std::optional<LibraryAction> header_slot, rows_slot;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, px(kLibraryPanelMargin, kLibraryPanelMargin));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  // The outer child neither scrolls nor shows a scrollbar, so the header stays in place. Scrolling
  // belongs to the inner list child.
  const bool open = ImGui::BeginChild("velko-library", ImVec2(0, 0), ImGuiChildFlags_AlwaysUseWindowPadding,
                                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                                          ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings |
                                          ImGuiWindowFlags_NavFlattened);
  // Padding and spacing apply when the child begins, so they are popped right away. Zero spacing
  // is then pushed again for the content.
  ImGui::PopStyleVar(2);
  if (open) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    show_library_header(p, library.size(), header_slot);
    ImGui::Dummy(ImVec2(1.0f, pt(8)));
    if (!library.empty()) {
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      const bool list_open = ImGui::BeginChild("velko-library-list", ImVec2(0, 0), ImGuiChildFlags_None,
                                               ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                                                   ImGuiWindowFlags_NavFlattened);
      ImGui::PopStyleVar();
      if (list_open) show_library_rows(library, p, selected, rows_slot);
      // EndChild is called whether or not BeginChild returned true, as the toolkit requires.
      ImGui::EndChild();
    } else {
      ImGui::Dummy(ImVec2(1.0f, pt(4)));
      const ImVec2 at = ImGui::GetCursorScreenPos();
      constexpr std::string_view kEmpty = "Список пуст";
      text_at(ImGui::GetWindowDrawList(), kSmallSize, at, p.text_muted.u32(), kEmpty);
      ImGui::Dummy(text_size_at(kSmallSize, kEmpty));
    }
    ImGui::PopStyleVar();
  }
  ImGui::EndChild();
  // When the header and a row both act in the same frame, the row's request is returned.
  if (rows_slot) return rows_slot;
  return header_slot;
}

std::optional<LibraryAction> show_library_side_panel(ImVec2 origin, float height, const Palette& p,
                                                     const media::MediaList& library,
                                                     std::optional<std::size_t> selected) {
  const float s = pixels_per_point();
  // The width lives in the panel window's own storage, like the toolkit's own state.
  constexpr const char* kPanel = "velko-library-panel";
  float width_pt = kLibraryPanelDefaultWidth;
  // The width saved in the panel window's storage on an earlier frame is read back here. On the
  // first frame, or when nothing was saved, the default is used.
  if (ImGuiWindow* last = ImGui::FindWindowByName(kPanel))
    width_pt = last->StateStorage.GetFloat(last->GetID("velko-library-width"), kLibraryPanelDefaultWidth);
  width_pt = library_panel_width(width_pt);

  ImGui::SetNextWindowPos(origin);
  // The height is held to at least 1.
  ImGui::SetNextWindowSize(ImVec2(width_pt * s, std::max(height, 1.0f)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, p.surface.vec4());
  std::optional<LibraryAction> action;
  if (ImGui::Begin(kPanel, nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse)) {
    action = show_library_list(p, library, selected);

    // The right edge: a 1-point line, and a grip a few points wide to resize the panel.
    // The line is the panel's own: a window above the panel covers it.
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float x1 = w->Pos.x + w->Size.x;
    ImDrawList* draw = w->DrawList;
    // The grip is 6 points wide and centred on the right edge, so half of it lies outside the
    // window.
    const ImRect grip(ImVec2(x1 - pt(3), w->Pos.y), ImVec2(x1 + pt(3), w->Pos.y + w->Size.y));
    const ImGuiID grip_id = w->GetID("velko-library-resize");
    bool hovered = false, held = false;
    if (ui_enabled()) {
      // The grip is kept out of keyboard navigation.
      ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
      if (ImGui::ItemAdd(grip, grip_id)) {
        // FlattenChildren lets the grip register hover while the pointer is over the list's child
        // windows, which cover the edge.
        ImGui::ButtonBehavior(grip, grip_id, &hovered, &held, ImGuiButtonFlags_FlattenChildren);
        if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        // While the grip is dragged, the new width is the pointer's distance from the panel's left
        // edge in points, clamped to range. The window size was already set for this frame, so the
        // new width shows on the next frame.
        if (held) width_pt = library_panel_width((ImGui::GetIO().MousePos.x - w->Pos.x) / s);
      }
      ImGui::PopItemFlag();
    }
    // The width is stored on every frame, even when the UI is disabled, so the value read at the
    // top always exists after the first frame.
    w->StateStorage.SetFloat(w->GetID("velko-library-width"), width_pt);
    draw->PushClipRect(w->Pos, ImVec2(x1, w->Pos.y + w->Size.y));
    draw->AddRectFilled(ImVec2(x1 - pt(1), w->Pos.y), ImVec2(x1, w->Pos.y + w->Size.y),
                        (hovered || held) ? p.accent.u32() : p.border.u32());
    draw->PopClipRect();
  }
  ImGui::End();
  ImGui::PopStyleColor();
  // The style changes pushed before Begin matter only to the window's creation, so they are popped
  // after End.
  ImGui::PopStyleVar(3);
  return action;
}

}  // namespace velko::ui
