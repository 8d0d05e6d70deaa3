/*
 * Draws the Auto window and the Auto settings row. The window holds the channel header, one row
 * per step, a progress bar, the scenario's message, the link with its open and copy actions, and
 * the stop button. Each drawn item is also passed to access_report with its role, label, state and
 * screen rectangle. The report is made right after the toolkit call, so that the last-item
 * rectangle belongs to that item. The panel changes the scenario only through link_message, the
 * window flags, the privacy and kids choices and the stop call, which goes to stop_auto_scenario.
 */
#include "ui/auto/auto_window.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "ui/log.hpp"
#include "ui/widgets.hpp"
#include "ui/youtube/youtube_windows.hpp"

namespace velko::ui {

namespace {

// Must follow directly after the item it describes, because the rectangle is read from the
// toolkit's last item.
void report(AccessRole role, std::string label, bool enabled = true, std::optional<bool> selected = std::nullopt,
            bool activated = false) {
  AccessNode node{role, std::move(label), enabled, selected, activated};
  node.min = ImGui::GetItemRectMin();
  node.max = ImGui::GetItemRectMax();
  access_report(std::move(node));
}

// A plain text button under a fixed id; the label is our own text.
bool text_button(const char* id, std::string_view label, bool enabled) {
  // A click counts only when both this button and the whole UI are enabled. The "##" suffix keeps
  // the toolkit id fixed while only the label is shown.
  const bool live = enabled && ui_enabled();
  ImGui::BeginDisabled(!live);
  const std::string text = std::string(label) + "##" + id;
  const bool clicked = ImGui::Button(text.c_str()) && live;
  ImGui::EndDisabled();
  report(AccessRole::Button, std::string(label), live, std::nullopt, clicked);
  return clicked;
}

// Underlined text in the link colour that acts as a button.
bool hyperlink(const char* id, std::string_view text, const Palette& p) {
  // The invisible button is at least 1×1, so even an empty text gives a real item. The text and
  // the underline are then drawn by hand at the button's position.
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddText(at, p[9].u32(), text.data(), text.data() + text.size());
  // The underline also marks keyboard focus, not only hover.
  if (hovered || item_shows_keyboard_focus())
    draw->AddLine(ImVec2(at.x, at.y + size.y), ImVec2(at.x + size.x, at.y + size.y), p[9].u32(), 1.0f);
  report(AccessRole::Button, std::string(text), ui_enabled(), std::nullopt, clicked);
  return clicked;
}

// A turning arc, `side` points across, in the line's height.
void spinner(float side, const Palette& p) {
  // Example: side 14 gives s = pt(14). The dummy is s wide and as tall as the larger of s and the
  // line height. The arc is centred in it, with its radius reduced by pt(1.5) to make room for the
  // pt(2) stroke.
  const float s = pt(side);
  const float h = std::max(s, ImGui::GetTextLineHeight());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(s, h));
  const ImVec2 c(at.x + s * 0.5f, at.y + h * 0.5f);
  const float r = s * 0.5f - pt(1.5f);
  // The arc turns at 6 radians per second of toolkit time and spans 4.2 radians, about two thirds
  // of the circle.
  const float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(c, r, t, t + 4.2f, 24);
  draw->PathStroke(p[9].u32(), ImDrawFlags_None, pt(2));
  request_frame_within(33);  // keeps it turning, some thirty steps a second
}

void colored_wrapped(const Rgba& colour, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  // A wrap position of 0 wraps at the right edge of the window's content.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  report(AccessRole::Label, std::string(text));
}

}  // namespace

// Because `step` counts finished steps, the row at index `step` is the one in progress or the one
// that failed. Example, step 2: rows 0 and 1 are Done, row 2 is Running while a phase runs, Failed
// when idle with a message and Pending when idle without one, and row 3 is Pending.
StepMark step_mark(std::size_t index, AutoStep step, bool idle, bool has_message) {
  if (index < step) return StepMark::Done;
  if (index == step && !idle) return StepMark::Running;
  if (index == step && has_message) return StepMark::Failed;
  return StepMark::Pending;
}

// The text given to access reporting. Running has no symbol, so its state is spelled out. The
// Pending text matches what show_step_mark draws.
std::string step_mark_description(std::string_view label, StepMark mark) {
  switch (mark) {
    case StepMark::Done:
      return fmt::format("✓ {}", label);
    case StepMark::Running:
      return fmt::format("{}: выполняется", label);
    case StepMark::Failed:
      return fmt::format("× {}", label);
    default:
      return fmt::format("–  {}", label);
  }
}

std::string auto_settings_label(std::string_view channel_title) {
  return fmt::format("Авто · канал {} · доступ", channel_title);
}

// PushID by index keeps the rows' ids, including the spinner's, apart. The group makes the whole
// row one item, and its start position and the group's max corner form the reported rectangle.
void show_step_mark(std::size_t index, std::string_view label, StepMark mark, const Palette& p) {
  ImGui::PushID(static_cast<int>(index));
  const ImVec2 row_start = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  switch (mark) {
    case StepMark::Done:
      ImGui::PushStyleColor(ImGuiCol_Text, p[9].vec4());
      ImGui::TextUnformatted("✓");
      ImGui::PopStyleColor();
      ImGui::SameLine();
      ImGui::TextUnformatted(label.data(), label.data() + label.size());
      break;
    case StepMark::Running:
      spinner(14, p);
      ImGui::SameLine();
      ImGui::TextUnformatted(label.data(), label.data() + label.size());
      break;
    case StepMark::Failed:
      ImGui::PushStyleColor(ImGuiCol_Text, p[12].vec4());
      ImGui::TextUnformatted("×");
      ImGui::PopStyleColor();
      ImGui::SameLine();
      ImGui::TextUnformatted(label.data(), label.data() + label.size());
      break;
    default: {
      const std::string weak = fmt::format("–  {}", label);
      // Pending rows use the style's disabled text colour.
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
      ImGui::TextUnformatted(weak.c_str());
      ImGui::PopStyleColor();
      break;
    }
  }
  ImGui::EndGroup();
  AccessNode node{AccessRole::Label, step_mark_description(label, mark)};
  node.min = row_start;
  node.max = ImGui::GetItemRectMax();
  access_report(std::move(node));
  ImGui::PopID();
}

void show_auto_panel(AutoScenario& a, const AutoContext& ctx, const Palette& p, exporting::ExportQueue& queue) {
  if (a.channel_title) {
    const std::string header = "YouTube · " + *a.channel_title;
    ImGui::PushFont(bold_font(kBodySize));
    ImGui::TextUnformatted(header.c_str());
    ImGui::PopFont();
    report(AccessRole::Label, header);
  }

  const bool idle = !a.running();
  for (std::size_t i = 0; i < kAutoSteps; ++i)
    show_step_mark(i, kAutoStepLabels[i], step_mark(i, a.step, idle, a.message.has_value()), p);

  // The value is clamped, and the percentage is floored: 0.999 shows 99%, and only 1.0 shows 100%.
  if (a.progress) {
    const float f = std::clamp(*a.progress, 0.0f, 1.0f);
    const std::string pct = fmt::format("{}%", static_cast<int>(std::floor(f * 100.0f)));
    ImGui::ProgressBar(f, ImVec2(-FLT_MIN, 0), pct.c_str());
    report(AccessRole::Label, "Прогресс: " + pct);
  }

  if (a.message) colored_wrapped(p[12], *a.message);

  if (a.link) {
    if (a.actual_privacy) {
      const std::string text = fmt::format("Фактический доступ: {}", youtube::privacy_label(*a.actual_privacy));
      ImGui::TextUnformatted(text.c_str());
      report(AccessRole::Label, text);
    }
    // Open and copy failures both go to link_message, and each success clears it, so only the
    // latest failure shows.
    if (hyperlink("velko-auto-link", *a.link, p)) {
      Status opened = ctx.shell ? platform::open_in_shell(*ctx.shell, *a.link) : fail("Оболочка недоступна.");
      if (opened)
        a.link_message.reset();
      else
        a.link_message = "Не удалось открыть ссылку. " + opened.error();
    }
    if (text_button("velko-auto-copy", "Копировать ссылку ещё раз", true)) {
      Status copied = ctx.copy_text ? ctx.copy_text(*a.link) : fail("Буфер обмена недоступен.");
      if (copied)
        a.link_message.reset();
      else
        a.link_message = "Не удалось скопировать ссылку. " + copied.error();
    }
    if (a.link_message) colored_wrapped(p[12], *a.link_message);
  }

  // The button is disabled once a stop was asked for, so a run is stopped at most once from here.
  // It is shown only while a phase runs.
  if (a.running()) {
    if (text_button("velko-auto-stop", "Остановить", !a.stop_requested)) stop_auto_scenario(a, queue);
  }
}

void show_auto_window(AutoScenario& a, const AutoContext& ctx, const Palette& p, exporting::ExportQueue& queue) {
  if (!a.window_open) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float title_h = ImGui::GetFrameHeight();
  // The "###" part fixes the window id. The same string is used with FindWindowByName below.
  const std::string title = std::string(kAutoWindowTitle) + "###velko-auto-window";
  // Size and centring apply only when the window appears, so the user's later moves and resizes
  // stand.
  ImGui::SetNextWindowSize(ImVec2(pt(kAutoWindowWidth), pt(kAutoWindowHeight) + title_h), ImGuiCond_Appearing);
  ImGui::SetNextWindowPos(vp->GetWorkCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // A smaller main window (or less of it to work in) takes it along instead of cutting it off.
  if (const ImGuiWindow* w = ImGui::FindWindowByName(title.c_str()); w && w->WasActive) {
    const ImVec2 work_max(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y);
    const ImVec2 inside = keep_inside(w->Pos, w->Size, vp->WorkPos, work_max);
    // The position is overridden only when keep_inside moved it.
    if (inside.x != w->Pos.x || inside.y != w->Pos.y) ImGui::SetNextWindowPos(inside);
  }
  ImGui::SetNextWindowSizeConstraints(ImVec2(pt(kAutoWindowMinWidth), pt(kAutoWindowMinHeight) + title_h),
                                      ImVec2(FLT_MAX, FLT_MAX));
  // The flag is read and cleared together, so focus is requested for one frame only.
  if (std::exchange(a.raise_window, false)) ImGui::SetNextWindowFocus();
  ImGui::PushStyleColor(ImGuiCol_WindowBg, p[1].vec4());
  // The close button clears window_open through the pointer. End is called whether or not Begin
  // returned true.
  const bool shown =
      ImGui::Begin(title.c_str(), &a.window_open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleColor();
  if (shown) {
    report(AccessRole::Label, std::string(kAutoWindowTitle));
    ClosableScope closable(&a.window_open);
    if (ImGui::BeginChild("velko-auto-panel", ImVec2(0, 0), ImGuiChildFlags_None)) show_auto_panel(a, ctx, p, queue);
    ImGui::EndChild();
  }
  ImGui::End();
}

void show_auto_privacy(AutoScenario& a, std::string_view channel_title, const Palette&) {
  const std::string label = auto_settings_label(channel_title);
  // The row wraps: the label over several lines when it is wider than the strip,
  // the combo and the checkbox on the next line when they no longer fit.
  const float left = ImGui::GetCursorScreenPos().x;
  const float right = left + std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float label_w = ImGui::CalcTextSize(label.c_str()).x;
  // The 0.5 tolerance keeps rounding from wrapping a label that exactly fits.
  const bool label_wraps = left + label_w > right + 0.5f;
  ImGui::AlignTextToFramePadding();
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(label.c_str());
  ImGui::PopTextWrapPos();
  report(AccessRole::Label, label);
  // Puts the next widget on the same line, or starts a new line when the given width would pass
  // the right edge.
  auto next = [&](float width) {
    ImGui::SameLine();
    if (ImGui::GetCursorScreenPos().x + width > right + 0.5f) ImGui::NewLine();
  };
  // After a wrapped label the combo starts a line of its own below it.
  if (!label_wraps) next(pt(160));
  show_privacy_combo("velko-auto-privacy", a.privacy, kAutoPrivacyOrder);
  const ImGuiStyle& st = ImGui::GetStyle();
  // The checkbox's width is its square (frame height), the inner spacing and its label.
  next(ImGui::GetFrameHeight() + st.ItemInnerSpacing.x + ImGui::CalcTextSize("Для детей").x);
  const bool changed = ImGui::Checkbox("Для детей##velko-auto-kids", &a.made_for_kids);
  report(AccessRole::Button, "Для детей", ui_enabled(), a.made_for_kids, changed);
}

// Returns an action only when show_terms_note reports true; the action carries the terms address
// for the caller to handle.
std::optional<AutoSettingsAction> show_auto_settings(AutoScenario& a, std::string_view channel_title,
                                                     const Palette& p) {
  std::optional<AutoSettingsAction> action;
  show_auto_privacy(a, channel_title, p);
  if (show_terms_note(p)) action = AutoSettingsAction{std::string(kYouTubeTermsUrl)};
  return action;
}

}  // namespace velko::ui
