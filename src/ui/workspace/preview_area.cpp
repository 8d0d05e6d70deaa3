/*
 * Draws the workspace's preview area. With no media, it draws an empty-state card: an icon,
 * centred texts and a "Выбрать видео" button whose click sets `action`. With media, it draws a
 * header with the file name and, when there is room, an info line, then any player notices, then a
 * framed panel. The panel shows the current frame fitted to its display shape, or a spinner while
 * the frame loads. Layout rules are worked out in points and drawn in pixels through
 * pixels_per_point. Every element reports itself with access_report, and each path that draws the
 * area ends with a Dummy of the whole space, so the parent's cursor moves past it.
 */
#include "ui/workspace/preview_area.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "ui/icons.hpp"
#include "ui/layout.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

namespace {

void outline_inside(ImDrawList* draw, const RectF& r, const Rgba& colour) {
  // Moving the rectangle in by half the stroke width keeps the whole 1-point stroke inside `r`,
  // instead of half of it outside.
  const float half = pt(1) * 0.5f;
  draw->AddRect(ImVec2(r.min.x + half, r.min.y + half), ImVec2(r.max.x - half, r.max.y - half), colour.u32(), pt(12),
                0, pt(1));
}

// Centred lines of at most `width`, broken between words where the text is
// wider, one text to the reader: a narrow card shows the whole of it.
void centred_text(std::string_view text, float size_pt, const Rgba& colour, float left, float width) {
  ImFont* f = font(size_pt);
  const char* s = text.data();
  const char* const end = s + text.size();
  ImVec2 min(FLT_MAX, FLT_MAX), max(-FLT_MAX, -FLT_MAX);
  while (s < end) {
    const char* cut = f->CalcWordWrapPositionA(1.0f, s, end, width);
    // When not even one character fits, the rest of the text becomes one line, so the loop ends
    // instead of spinning in place.
    if (cut <= s) cut = end;
    const char* line_end = cut;
    while (line_end > s && line_end[-1] == ' ') --line_end;
    const std::string_view line(s, static_cast<std::size_t>(line_end - s));
    const ImVec2 ls = text_size_at(size_pt, line);
    // Only x is set; y comes from the cursor, which each text_item moves down.
    ImGui::SetCursorScreenPos(ImVec2(left + std::max((width - ls.x) * 0.5f, 0.0f), ImGui::GetCursorScreenPos().y));
    text_item(line, size_pt, colour);
    // The line rectangles are joined, so that one label node covers the whole block.
    min = ImMin(min, ImGui::GetItemRectMin());
    max = ImMax(max, ImGui::GetItemRectMax());
    for (s = cut; s < end && *s == ' ';) ++s;
  }
  AccessNode node{AccessRole::Label, std::string(text)};
  node.min = min;
  node.max = max;
  access_report(std::move(node));
}

// The spinner: an arc turning once a second.
void spinner(ImDrawList* draw, ImVec2 centre, float size, ImU32 colour) {
  // The radius is pulled in so that the 2-point stroke stays within `size`.
  const float r = size * 0.5f - pt(1.5f);
  // The start angle goes from 0 to 2π each second: at 2.25 s it is 0.5π. The arc always spans
  // three quarters of a circle.
  const float a0 = static_cast<float>(std::fmod(ImGui::GetTime(), 1.0) * 2.0 * IM_PI);
  draw->PathArcTo(centre, r, a0, a0 + IM_PI * 1.5f, 24);
  draw->PathStroke(colour, 0, pt(2));
  // 33 ms comes to about 30 steps a second.
  request_frame_within(33);  // keeps it turning while the frame is read
}

void show_empty_state(const Palette& p, std::optional<media::PlayerAction>& action) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // When drawable_area rejects the space, nothing is drawn and no space is reserved.
  if (!drawable_area(avail)) return;
  const RectF card{origin, ImVec2(origin.x + avail.x, origin.y + avail.y)};
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(card.min, card.max, p[1].u32(), pt(12));
  outline_inside(draw, card, p[5]);
  // The layout rules are in points.
  const float s = pixels_per_point();
  const EmptyStateLayout l =
      empty_state_layout(RectF{ImVec2(card.min.x / s, card.min.y / s), ImVec2(card.max.x / s, card.max.y / s)});
  // When the layout leaves no room for content, only the card is drawn, and its space is still
  // reserved.
  if (!l.content) {
    ImGui::Dummy(avail);
    return;
  }
  const RectF content{ImVec2(l.content->min.x * s, l.content->min.y * s), ImVec2(l.content->max.x * s, l.content->max.y * s)};

  ImGui::PushID("velko-empty-preview");
  // The clip keeps texts and the button inside the content rectangle even when they do not fit.
  ImGui::PushClipRect(content.min, content.max, true);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8, 4));
  ImGui::SetCursorScreenPos(ImVec2(content.min.x, content.min.y + pt(l.top_space)));
  const float left = content.min.x, width = content.width();
  const ImVec2 icon_min(left + (width - pt(24)) * 0.5f, ImGui::GetCursorScreenPos().y);
  svg_icon(draw, Image{icon("movie"), p[7].u32()}, icon_min, ImVec2(icon_min.x + pt(24), icon_min.y + pt(24)));
  ImGui::Dummy(pt(24, 24));
  // This item is 4 points minus one item spacing tall, and the spacing after it adds that spacing
  // back, so the cursor moves down by exactly 4 points whatever the spacing is.
  ImGui::Dummy(ImVec2(0, pt(4) - ImGui::GetStyle().ItemSpacing.y));
  centred_text("Добавьте видео", 20, p[6], left, width);
  centred_text("Перетащите файлы сюда или выберите их на диске", 14, p[7], left, width);
  // The cursor stands one item spacing (4) below the text already: the extra space comes on top.
  ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y + pt(12)));

  // "Выбрать видео": accent fill, icon and text in colour 10.
  const std::string_view label = "Выбрать видео";
  const ImVec2 ts = text_size_at(kBodySize, label);
  // The width is 16 for the icon, 8 of gap, the text and 32 of padding, with at least 144: text 80
  // wide gives 136, which becomes 144.
  const ImVec2 size(std::max(pt(144), pt(16) + pt(8) + ts.x + pt(32)), pt(36));
  ImGui::SetCursorScreenPos(ImVec2(left + std::max((width - size.x) * 0.5f, 0.0f), ImGui::GetCursorScreenPos().y));
  const bool live = ui_enabled();
  // In a disabled area the button still takes the click from the toolkit, but it counts as no
  // click, and neither hover nor press shading is shown.
  const bool clicked = ImGui::InvisibleButton("velko-choose-video", size) && live;
  const bool hovered = live && ImGui::IsItemHovered();
  // The pressed shade needs the left mouse button held down, not only an active item.
  const bool pressed = live && ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const Rgba black = rgb(0x000000);
  // The fill is darkened by mixing with black: 7 % when hovered and 14 % when pressed.
  draw->AddRectFilled(a, b, (pressed ? mix(p[9], black, 0.14f) : hovered ? mix(p[9], black, 0.07f) : p[9]).u32(), pt(8));
  if (live && item_shows_keyboard_focus()) draw_focus_ring(draw, a, b, p, 2.0f, 10.0f);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // cx is the left edge of the icon and text group (a 24-point slot plus the text), centred in the
  // button; the 16-point icon is centred at cx + 8.
  const float cx = a.x + std::max((b.x - a.x - (pt(24) + ts.x)) * 0.5f, 0.0f), cy = (a.y + b.y) * 0.5f;
  draw_icon_centered(draw, icon("folder-open"), ImVec2(cx + pt(8), cy), p[10].u32());
  text_at(draw, kBodySize, ImVec2(cx + pt(24), cy - ts.y * 0.5f), p[10].u32(), label);
  AccessNode node{AccessRole::Button, std::string(label), live, std::nullopt, clicked};
  node.min = a;
  node.max = b;
  access_report(std::move(node));
  // `action` is set only on a click and is otherwise left as it was.
  if (clicked) action = media::PlayerAction::open_add_video();

  ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y + pt(4)));
  centred_text("MP4, MKV, MOV, AVI, WebM и другие форматы", 12, p[8], left, width);
  ImGui::PopStyleVar();
  ImGui::PopClipRect();
  ImGui::PopID();
  // The cursor returns to the origin, and the Dummy reserves the whole space wherever the content
  // ended.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(avail);
}

// The header's lines describe themselves with their whole text, also when cut.
void report_header_line(std::string_view text) {
  AccessNode node{AccessRole::Label, std::string(text)};
  // This takes the rectangle of the item drawn just before, so it must follow that label directly.
  node.min = ImGui::GetItemRectMin();
  node.max = ImGui::GetItemRectMax();
  access_report(std::move(node));
}

}  // namespace

DrawnItem show_preview_info(std::string_view info_line, const media::MediaInfo& media, const Rgba& name_colour,
                            const Rgba& info_colour, bool tall) {
  // The name's label gets the file name and the info line, one per line, as its last argument.
  std::string hover = media.file_name;
  hover += "\n";
  hover += info_line;
  one_line_label("velko-preview-name", media.file_name, 16, name_colour, hover);
  // This is read right after the name's label, before report_header_line and the info line.
  const DrawnItem name = drawn_item();
  report_header_line(media.file_name);
  if (tall) {
    one_line_label("velko-preview-info", info_line, 12, info_colour, info_line);
    report_header_line(info_line);
  }
  return name;
}

void show_player_notices(const PreviewPlayer& player, const Rgba& error_colour, const Rgba& notice_colour) {
  auto line = [&](const std::string& text, const Rgba& colour) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float avail = std::max(ImGui::GetContentRegionAvail().x, pt(32));
    ImFont* f = font(12);
    // The wrap width leaves 24 points for the 16-point icon and its 8-point gap.
    const ImVec2 ts = f->CalcTextSizeA(f->FontSize, FLT_MAX, avail - pt(24), text.data(), text.data() + text.size());
    // A row is at least as tall as the icon.
    const float h = std::max(pt(16), ts.y);
    svg_icon(ImGui::GetWindowDrawList(), Image{icon("alert-circle"), colour.u32()}, start,
             ImVec2(start.x + pt(16), start.y + pt(16)));
    // A font smaller than 16 points is centred on the icon's height.
    ImGui::SetCursorScreenPos(ImVec2(start.x + pt(24), start.y + std::max((pt(16) - f->FontSize) * 0.5f, 0.0f)));
    ImGui::PushFont(f);
    ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
    // The toolkit takes this wrap position relative to the window, so the window's x is
    // subtracted.
    ImGui::PushTextWrapPos(start.x + avail - ImGui::GetWindowPos().x);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    access_report(AccessNode{AccessRole::Label, text});
    // The cursor returns to the row's start, and the Dummy reserves the full width at the row's
    // height.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(avail, h));
  };
  if (player.error) line(*player.error, error_colour);
  if (player.audio_notice) line(*player.audio_notice, notice_colour);
}

DrawnItem show_preview_area(const Palette& p, const media::MediaInfo* media, const PreviewPlayer& player,
                            std::optional<media::PlayerAction>& action) {
  if (!media) {
    show_empty_state(p, action);
    return {};
  }
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8, 4));
  // Whether the header is tall is decided from the height left before the header is drawn.
  const bool tall = ImGui::GetContentRegionAvail().y >= pt(kTallPreview);
  const std::string info = preview_info_line(*media);
  const DrawnItem name = show_preview_info(info, *media, p[6], p[8], tall);
  if (player.error || player.audio_notice) show_player_notices(player, p[12], p[8]);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pt(4));
  ImGui::PopStyleVar();

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The header's name is returned even when no space is left for the panel.
  if (!drawable_area(avail)) return name;
  const RectF r{origin, ImVec2(origin.x + avail.x, origin.y + avail.y)};
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(r.min, r.max, p[11].u32(), pt(12));
  // The picture sits 4 points inside the panel; if nothing is left at that margin, only the panel
  // and its outline are drawn.
  const RectF inner{ImVec2(r.min.x + pt(4), r.min.y + pt(4)), ImVec2(r.max.x - pt(4), r.max.y - pt(4))};
  if (inner.width() > 0 && inner.height() > 0) {
    if (player.texture) {
      // The picture's shape on screen: non-square pixels stretch the width.
      const bool media_size = media->width > 0 && media->height > 0;
      const media::DisplayShape shape = media::display_shape(*media);
      // When the media has no size, the texture's own size gives the shape.
      const float sw = media_size ? static_cast<float>(shape.width) : player.texture_width;
      const float sh = media_size ? static_cast<float>(shape.height) : player.texture_height;
      // The fit is made in points and drawn in pixels; at one pixel per point they agree.
      const float s = pixels_per_point();
      const RectF r_pt{ImVec2(r.min.x / s, r.min.y / s), ImVec2(r.max.x / s, r.max.y / s)};
      // When the fit returns nothing, no picture is drawn; the white tint draws the texture in its
      // own colours.
      if (const auto fit = preview_fit_rect(r_pt, sw, sh))
        svg_icon(draw, Image{*player.texture, IM_COL32_WHITE}, ImVec2(fit->min.x * s, fit->min.y * s),
                 ImVec2(fit->max.x * s, fit->max.y * s));
    } else if (preview_loading(media, player)) {
      ImGui::PushID("velko-loading-frame");
      const ImVec2 c((r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f);
      // The 16 × 16 item at the spinner's place gives the tooltip something to hover.
      ImGui::SetCursorScreenPos(ImVec2(c.x - pt(8), c.y - pt(8)));
      ImGui::Dummy(pt(16, 16));
      spinner(draw, c, pt(16), IM_COL32(0xB0, 0xB0, 0xB0, 0xFF));
      item_tooltip("Загрузка кадра");
      access_report(AccessNode{AccessRole::Label, "Загрузка кадра"});
      ImGui::PopID();
    }
  }
  // The outline is drawn after the picture, so it lies over the picture's edge.
  outline_inside(draw, r, p[5]);
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(avail);
  return name;
}

}  // namespace velko::ui
