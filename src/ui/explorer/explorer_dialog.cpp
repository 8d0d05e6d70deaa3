/*
 * Runs the Explorer-integration modal. A state read through ExplorerOps decides which badge,
 * explanation and buttons show, and show_explorer_panel returns the button clicked as an
 * ExplorerAction. While ExplorerDialog::open is set, show_explorer_dialog draws the popup each
 * frame and then calls perform_explorer_action. That call runs enable or disable, stores the
 * outcome as the dialog's message and reads the state again. toggle_explorer_dialog opens the
 * dialog with a fresh read and no message, and fixed-height places for the state block and result
 * line keep the buttons still.
 */
#include "ui/explorer/explorer_dialog.hpp"

#include <imgui.h>

#include <algorithm>

#include "ui/layout.hpp"
#include "ui/modal.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

using explorer_menu::IntegrationState;

namespace {

// The wrap width, the measuring width, the scroll child and the dialog width all derive from this
// point width.
constexpr float kSectionWidth = 400;

// `whole` names the text for readers when it is shown cut short.
void text_in(const Palette& p, int colour, float size, std::string_view text, bool bold = false, bool wrap = false,
             std::string_view whole = {}) {
  // colour is a palette index; with wrap, lines break kSectionWidth points from the current
  // cursor.
  ImGui::PushFont(bold ? bold_font(size) : font(size));
  ImGui::PushStyleColor(ImGuiCol_Text, p[colour].vec4());
  if (wrap) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + pt(kSectionWidth));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  access_report(AccessNode{AccessRole::Label, std::string(whole.empty() ? text : whole)});
}

bool explorer_styled_button(const Palette& p, const ExplorerButton& b) {
  // Primary buttons use palette 9 on 10 with no border; the others use 2 on 6 with a 1-point
  // border.
  const Rgba fill = b.primary ? p[9] : p[2];
  const Rgba text = b.primary ? p[10] : p[6];
  ImGui::PushFont(font(13));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, pt(8));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, b.primary ? 0.0f : pt(1));
  // The vertical padding brings the button to about 32 points tall at any font size; it stays at 0
  // when the font alone is taller.
  const float pad_y = std::max(0.0f, (pt(32) - ImGui::GetFontSize()) / 2);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pt(14), pad_y));
  ImGui::PushStyleColor(ImGuiCol_Button, fill.vec4());
  // Hovered and active shades move the fill towards the text colour by 12% and 24%.
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, mix(fill, text, 0.12f).vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, mix(fill, text, 0.24f).vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, p[5].vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, text.vec4());
  ImGui::PushID(static_cast<int>(b.action));
  const bool clicked = ImGui::Button(b.label);
  ImGui::PopID();
  // These pops match the five colours and three style variables pushed above.
  ImGui::PopStyleColor(5);
  ImGui::PopStyleVar(3);
  ImGui::PopFont();
  access_report(AccessNode{AccessRole::Button, b.label, ui_enabled(), std::nullopt, clicked});
  return clicked;
}

void show_integration_badge(const Palette& p, const ExplorerBadge& badge) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8, 8));
  const ImVec2 cell = ImGui::GetCursorScreenPos();
  // The dot sits in an 8 × 8 point cell whose centre is 4 points below its top.
  const float row_h = bold_font(14)->FontSize;
  ImGui::Dummy(pt(8, 8));
  const ImVec2 centre(cell.x + pt(4), cell.y + pt(4));
  ImGui::GetWindowDrawList()->AddCircleFilled(centre, pt(4), p[badge.dot_colour].u32());
  ImGui::SameLine();
  // After SameLine the cursor moves up so that the text row's centre, cell.y + 4 − h/2 plus h/2,
  // meets the dot's centre.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, cell.y + pt(4) - row_h / 2));
  text_in(p, 6, 14, badge.text, true);
  ImGui::PopStyleVar();
}

ExplorerAction show_explorer_buttons(const Palette& p, const ExplorerDialog& d) {
  ExplorerAction action = ExplorerAction::None;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8, 8));
  bool first = true;
  // The row follows the last state read; if more than one button reported a click, the rightmost
  // wins.
  for (const ExplorerButton& b : explorer_buttons(d.last_state)) {
    if (!first) ImGui::SameLine();
    first = false;
    if (explorer_styled_button(p, b)) action = b.action;
  }
  ImGui::PopStyleVar();
  return action;
}

// The height of a text at a size wrapped at the section's width.
float wrapped_height(float size_pt, std::string_view text) {
  ImFont* f = font(size_pt);
  return f->CalcTextSizeA(f->FontSize, FLT_MAX, pt(kSectionWidth), text.data(), text.data() + text.size()).y;
}

// The state block with its tallest explanation: the badge row, then the text.
float state_block_height() {
  // All three explanations are measured, so the reserved height is the same whatever state is
  // shown.
  float tallest = 0;
  for (const IntegrationState s : {IntegrationState::Disabled, IntegrationState::Enabled, IntegrationState::NeedsRepair})
    tallest = std::max(tallest, wrapped_height(12, explorer_badge(s).explanation));
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // The badge's text is centred on its 8-point dot cell (show_integration_badge).
  const float badge_row = std::max(pt(8), pt(4) + bold_font(14)->FontSize / 2);
  return badge_row + spacing + tallest + spacing;
}

// The height of the result line's text at its most.
float result_text_height() { return kExplorerResultLines * font(12)->FontSize; }

// Moves the layout down to a line of the panel when it has not reached it.
void reserve_down_to(float y) {
  // Content taller than its reservation is never pulled back; it only pushes what follows further
  // down.
  if (ImGui::GetCursorPosY() < y) ImGui::SetCursorPosY(y);
}

}  // namespace

const ExplorerOps& real_explorer_ops() {
  // Built once on the first call, and the same object is returned every time.
  static const ExplorerOps ops{
      [] { return explorer_menu::register_explorer(); },
      [] { return explorer_menu::unregister_explorer(); },
      []() -> ExplorerStateRead {
        // A failure of either call becomes the string alternative of the variant; only when both
        // succeed is the IntegrationState returned.
        auto exe = explorer_menu::current_exe_path();
        if (!exe) return exe.error();
        auto state = explorer_menu::explorer_state(*exe);
        if (!state) return state.error();
        return *state;
      }};
  return ops;
}

// A failed read is stored too, as its text, and replaces any earlier state.
void refresh_explorer_state(ExplorerDialog& d, const ExplorerOps& ops) { d.last_state = ops.read_state(); }

void toggle_explorer_dialog(ExplorerDialog& d, const ExplorerOps& ops) {
  // Closing only clears the flag; the popup itself is closed by the next show_explorer_dialog.
  d.open = !d.open;
  if (!d.open) return;
  d.message.reset();
  d.message_failed = false;
  refresh_explorer_state(d, ops);
}

void apply_explorer_result(ExplorerDialog& d, const Status& result, std::string_view success_text) {
  if (result) {
    d.message = std::string(success_text);
    d.message_failed = false;
  } else {
    d.message = "Не удалось изменить интеграцию. " + result.error();
    d.message_failed = true;
  }
}

void perform_explorer_action(ExplorerDialog& d, ExplorerAction action, const ExplorerOps& ops) {
  switch (action) {
    // CheckState only clears the message; the check itself is the read after the switch.
    case ExplorerAction::CheckState:
      d.message.reset();
      d.message_failed = false;
      break;
    case ExplorerAction::Enable:
      apply_explorer_result(d, ops.enable(), "Интеграция включена.");
      break;
    case ExplorerAction::Disable:
      apply_explorer_result(d, ops.disable(), "Интеграция отключена.");
      break;
    case ExplorerAction::Repair:
      // Repair runs the same enable operation as Enable; only the success text differs.
      apply_explorer_result(d, ops.enable(), "Регистрация восстановлена.");
      break;
    case ExplorerAction::None:
      // Returning here skips the read, so frames with no click do no registry work.
      return;
  }
  refresh_explorer_state(d, ops);
}

std::string explorer_result_text(std::string_view message) {
  // Half a pixel of slack lets a message whose measured height equals the four lines exactly still
  // count as fitting.
  const float most = result_text_height() + 0.5f;
  // The measure passed is a wrapped height at 12 points, so the limit compared against is a
  // height.
  return cut_to_width(message, most, [](std::string_view s) { return wrapped_height(12, s); });
}

float explorer_result_height() {
  // The space above it and the item spacing after each of its two items.
  return pt(6) + result_text_height() + 2 * ImGui::GetStyle().ItemSpacing.y;
}

std::vector<ExplorerButton> explorer_buttons(const std::optional<ExplorerStateRead>& state) {
  const ExplorerButton enable{"Включить", ExplorerAction::Enable, true};
  const ExplorerButton disable{"Отключить", ExplorerAction::Disable, false};
  const ExplorerButton repair{"Восстановить", ExplorerAction::Repair, true};
  const ExplorerButton check{"Проверить", ExplorerAction::CheckState, false};
  if (state) {
    // A failed read, like no read at all, falls through to Enable and Check.
    if (const auto* s = std::get_if<IntegrationState>(&*state)) {
      if (*s == IntegrationState::Enabled) return {disable, repair, check};
      if (*s == IntegrationState::NeedsRepair) return {repair, disable, check};
    }
  }
  return {enable, check};
}

ExplorerBadge explorer_badge(IntegrationState s) {
  switch (s) {
    case IntegrationState::Enabled:
      return {9, "Включено", "Команда зарегистрирована для текущего пользователя."};
    case IntegrationState::NeedsRepair:
      return {12, "Требуется восстановление",
              "Записи реестра неполные или изменены. Нажмите «Восстановить», чтобы перезаписать их."};
    case IntegrationState::Disabled:
      // Disabled shares the final return with any value outside the listed enumerators.
      break;
  }
  return {8, "Отключено", "Команда Velko не зарегистрирована."};
}

std::optional<StateLine> explorer_state_line(const std::optional<ExplorerStateRead>& state) {
  // Palette 8 marks the not-yet-read text and palette 12 the failed read.
  if (!state) return StateLine{"Состояние ещё не прочитано.", 8};
  if (const auto* failure = std::get_if<std::string>(&*state))
    return StateLine{"Не удалось прочитать состояние интеграции. " + *failure, 12};
  // No line means the variant holds an IntegrationState, and show_explorer_panel relies on this
  // for its std::get.
  return std::nullopt;
}

ExplorerAction show_explorer_panel(const ExplorerDialog& d, const Palette& p) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8, 8));
  ImGui::BeginGroup();
  text_in(p, 6, 14, "Интеграция с Проводником", true);
  ImGui::Dummy(ImVec2(0, pt(6)));
  text_in(p, 8, 11,
          "Команда «Редактировать в Velko» открывает видеофайлы в редакторе через контекстное меню Проводника "
          "Windows.",
          false, true);
  ImGui::Dummy(ImVec2(0, pt(6)));
  // The state block and the result line keep places of their own, as tall as
  // their longest usual text, so that the buttons below stay where the user
  // last clicked whatever an action shows.
  const float block_top = ImGui::GetCursorPosY();
  if (auto line = explorer_state_line(d.last_state)) {
    text_in(p, line->colour, 12, line->text, false, true);
  } else {
    const ExplorerBadge badge = explorer_badge(std::get<IntegrationState>(*d.last_state));
    show_integration_badge(p, badge);
    text_in(p, 7, 12, badge.explanation, false, true);
  }
  reserve_down_to(block_top + state_block_height());
  const float message_top = ImGui::GetCursorPosY();
  if (d.message) {
    ImGui::Dummy(ImVec2(0, pt(6)));
    // The shown text may be cut, but the accessible label and the tooltip carry the whole message.
    const std::string shown = explorer_result_text(*d.message);
    text_in(p, d.message_failed ? 12 : 9, 12, shown, false, true, *d.message);
    if (shown != *d.message) item_tooltip(*d.message);
  }
  reserve_down_to(message_top + explorer_result_height());
  ImGui::Dummy(ImVec2(0, pt(8)));
  const ExplorerAction action = show_explorer_buttons(p, d);
  ImGui::Dummy(ImVec2(0, pt(6)));
  text_in(p, 8, 11, "В Windows 11 ищите пункт в «Показать дополнительные параметры».", false, true);
  // The zero-height dummy makes the group span the full section width even when every text is
  // shorter.
  ImGui::Dummy(ImVec2(pt(kSectionWidth), 0));
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  return action;
}

void show_explorer_dialog(ExplorerDialog& d, const Palette& p, const ExplorerOps& ops) {
  // close_modal is called on every frame while the dialog is shut.
  if (!d.open) {
    close_modal(kExplorerDialogId);
    return;
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoResize;
  open_modal(kExplorerDialogId);
  // The dialog takes the work-area height minus 56 points, at least 0, plus margins on each side.
  const float section_h = std::max(0.0f, vp->WorkSize.y - pt(56));
  const float margin = pt(12);
  ImGui::SetNextWindowPos(vp->GetWorkCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(pt(kSectionWidth) + 2 * margin, section_h + 2 * margin));
  // The backdrop is the toolkit's modal dimming: black at alpha 120.
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, ImVec4(0, 0, 0, 120.0f / 255.0f));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, p[1].vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, p[5].vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, pt(1));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, pt(16));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin, margin));
  bool keep_open = true;
  bool close = false;
  ExplorerAction action = ExplorerAction::None;
  // With no p_open pointer the popup has no close button of its own; it closes through keep_open,
  // a backdrop click or Escape.
  if (ImGui::BeginPopupModal(kExplorerDialogId, nullptr, fixed)) {
    {
      // The scope holds a pointer to keep_open, and close is worked out only after the scope has
      // ended.
      ClosableScope scope(&keep_open);
      show_side_section_header("Проводник", p, true);
      ImGui::Separator();
      // The child is as wide as the section and fills the remaining height, scrolling when the
      // panel is taller; EndChild runs whatever BeginChild returned.
      if (ImGui::BeginChild("##velko-explorer-scroll", ImVec2(pt(kSectionWidth), 0)))
        action = show_explorer_panel(d, p);
      ImGui::EndChild();
    }
    // Escape counts only while this modal is on top, and a held key does not repeat.
    close = !keep_open || modal_backdrop_clicked() || (modal_on_top() && ImGui::IsKeyPressed(ImGuiKey_Escape, false));
    ImGui::EndPopup();
  }
  // These pops run whether or not the popup began, and match the three style variables and three
  // colours pushed above.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(3);

  if (close) {
    d.open = false;
    close_modal(kExplorerDialogId);
  }
  // An action clicked in the frame in which the dialog closes still happens.
  perform_explorer_action(d, action, ops);
}

}  // namespace velko::ui
