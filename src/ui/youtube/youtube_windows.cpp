/*
 * Draws the account window and the upload window from YouTubeState with Dear ImGui each frame, and
 * turns clicks into state changes. show_youtube_windows shows at most one of them: the account
 * window wins when both flags are set, and the other modal is closed. Helpers that only read the
 * state (account_channel_part, account_buttons, upload_buttons and the progress fraction and
 * label) decide what is visible and enabled, and the drawing follows them. Each widget also
 * reports an AccessNode with its role, label, state and rectangle. Operations start through
 * begin_task with a YouTubeContext launcher, and a link that fails to open leaves its error in the
 * window's message slot.
 */
#include "ui/youtube/youtube_windows.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "ui/icons.hpp"
#include "ui/layout.hpp"
#include "ui/modal.hpp"
#include "ui/widgets.hpp"

namespace velko::ui {

namespace {

using youtube::Privacy;

// Content widths in points, converted through pt; the window adds a margin on each side.
constexpr float kAccountWidth = 340;
constexpr float kUploadWidth = 380;
constexpr float kMargin = 12;
// Height, in points, kept free under the upload window's scroll area for its button row.
constexpr float kFooter = 46;
// The order in which the privacy list offers its choices.
constexpr std::array<Privacy, 3> kUploadPrivacyOrder{Privacy::Unlisted, Privacy::Public, Privacy::Private};

// Shown in every account window; the provider links appear only in the opened privacy section.
constexpr std::array<LinkSpec, 2> kProductLinks{{{"Политика Velko", kVelkoPrivacyUrl},
                                                  {"Условия Velko", kVelkoTermsUrl}}};
constexpr std::array<LinkSpec, 3> kProviderLinks{{{"Условия YouTube", kYouTubeTermsUrl},
                                                   {"Конфиденциальность Google", kGooglePrivacyUrl},
                                                   {"Разрешения Google", kGooglePermissionsUrl}}};

// Text in the given font and palette colour, wrapped at the content's right edge.
void text_in(ImFont* f, const Palette& p, int colour, std::string_view t) {
  ImGui::PushFont(f);
  ImGui::PushStyleColor(ImGuiCol_Text, p[colour].vec4());
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(t.data(), t.data() + t.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  access_report(AccessNode{AccessRole::Label, std::string(t)});
}

// strong selects the bold face of the same size.
void text(const Palette& p, int colour, std::string_view t, bool strong = false, float size = kBodySize) {
  text_in(strong ? bold_font(size) : font(size), p, colour, t);
}

void mono_text(const Palette& p, int colour, std::string_view t) { text_in(mono_font(kMonospaceSize), p, colour, t); }

// An invisible item of the given height that adds vertical space.
void vgap(float points) { ImGui::Dummy(ImVec2(0, pt(points))); }

// Items laid out left to right that move to a new line when the next one would
// pass the right edge of the content.
class WrapRow {
 public:
  // Records the content's right edge at construction, so the row must be created where its first
  // item starts.
  WrapRow() : left_(ImGui::GetCursorScreenPos().x), right_(left_ + ImGui::GetContentRegionAvail().x) {}
  // Call this before each item with the item's width. Every item after the first is placed on the
  // same line, and a new line starts if the item would pass the right edge. Example: with right_ =
  // 400 and the cursor at 350 after SameLine, a 60-wide item reaches 410 > 400.5, so it moves to
  // the next line. The half-unit allows for rounding.
  void next(float width) {
    if (!first_) {
      ImGui::SameLine();
      if (ImGui::GetCursorScreenPos().x + width > right_ + 0.5f) ImGui::NewLine();
    }
    first_ = false;
  }

 private:
  float left_, right_;
  bool first_ = true;
};

// A turning arc, one turn a second, on a line of body text.
void spinner(const Palette& p) {
  const float side = pt(16);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(side, side));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 c(a.x + side / 2, a.y + side / 2);
  // The start angle is the fraction of the current second times 2π, so the arc makes one turn each
  // second. It spans 1.5π, three quarters of a circle.
  const float start = static_cast<float>(std::fmod(ImGui::GetTime(), 1.0) * 2.0 * IM_PI);
  draw->PathArcTo(c, side / 2 - pt(2), start, start + IM_PI * 1.5f, 24);
  draw->PathStroke(p[9].u32(), 0, pt(2));
  request_frame_within(33);  // keeps it turning while the loop waits for the task
}

// Centres the 16-point spinner against the text line. Example: if the row is 20 points high, the
// spinner moves down 2 points and the text stays at the original y.
void status_row(const Palette& p, std::string_view t) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8, 8));
  const float row = std::max(pt(16), ImGui::GetTextLineHeight());
  const float y = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(y + (row - pt(16)) / 2);
  spinner(p);
  ImGui::SameLine();
  ImGui::SetCursorPosY(y);
  text(p, 7, t);
  ImGui::PopStyleVar();
}

// A text button of the windows: primary ones in the accent colour.
bool text_button(const Palette& p, std::string_view label, std::string_view id, bool enabled, bool primary,
                 WrapRow* row = nullptr) {
  // A disabled primary button takes the plain colours.
  const Rgba fill = primary && enabled ? p[9] : p[2];
  const Rgba fg = primary && enabled ? p[10] : p[6];
  ImGui::PushFont(font(kButtonSize));
  // Vertical padding that makes the button 32 points tall for the current font size; it is never
  // negative.
  const float pad_y = std::max(0.0f, (pt(32) - ImGui::GetFontSize()) / 2);
  const std::string label_text(label);
  // The width given to the row is the label plus 14 points of padding on each side, the same
  // FramePadding pushed below, so the wrap estimate matches the drawn button.
  if (row) row->next(ImGui::CalcTextSize(label_text.c_str()).x + 2 * pt(14));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, pt(8));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, primary ? 0.0f : pt(1));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pt(14), pad_y));
  ImGui::PushStyleColor(ImGuiCol_Button, fill.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, mix(fill, fg, 0.12f).vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, mix(fill, fg, 0.24f).vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, p[5].vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, fg.vec4());
  ImGui::PushID(id.data(), id.data() + id.size());
  if (!enabled) ImGui::BeginDisabled();
  // The "##b" suffix keeps the label visible while the PushID above separates buttons that share a
  // label. A click counts only when enabled.
  const bool clicked = ImGui::Button((label_text + "##b").c_str()) && enabled;
  if (!enabled) ImGui::EndDisabled();
  if (enabled && ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImGui::PopID();
  ImGui::PopStyleColor(5);
  ImGui::PopStyleVar(3);
  ImGui::PopFont();
  // The reported enabled state also follows ui_enabled, so a button inside a disabled section is
  // reported as disabled.
  AccessNode node{AccessRole::Button, label_text, enabled && ui_enabled(), std::nullopt, clicked};
  node.min = ImGui::GetItemRectMin();
  node.max = ImGui::GetItemRectMax();
  access_report(std::move(node));
  return clicked;
}

// Measured in body size, the font link_button draws with, so the wrap width matches the drawn
// link.
bool link_in_row(const Palette& p, const LinkSpec& l, WrapRow& row) {
  ImGui::PushFont(font(kBodySize));
  const std::string t(l.text);
  row.next(ImGui::CalcTextSize(t.c_str()).x);
  ImGui::PopFont();
  return link_button(p, l.text, l.text);
}

// Opens one of the program's own links; a failure lands in the slot.
void open_into(const YouTubeContext& ctx, std::string_view url, std::optional<std::string>& slot) {
  if (Status st = ctx.open_link(url); !st) slot = fmt::format("Не удалось открыть браузер. {}", st.error());
}

void separator(const Palette& p) {
  ImGui::PushStyleColor(ImGuiCol_Separator, p[5].vec4());
  ImGui::Separator();
  ImGui::PopStyleColor();
}

// --- The account window's pieces ---

void show_channel_text(const Palette& p, const ConnectedChannel& c) {
  ImGui::BeginGroup();
  text(p, 6, c.title, true);
  text(p, 8, c.id, false, kSmallSize);
  ImGui::EndGroup();
}

// Draws a 40-point square first. It shows the avatar texture, or a filled circle with a movie icon
// when there is no picture. The title and ID then go to its right, 2 points below the square's
// top.
void show_channel_card(const Palette& p, const ConnectedChannel& c) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(10, 2));
  const ImVec2 a = ImGui::GetCursorScreenPos();
  ImGui::Dummy(pt(40, 40));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (c.avatar) {
    svg_icon(draw, Image{*c.avatar, IM_COL32_WHITE, 20.0f}, a, ImVec2(a.x + pt(40), a.y + pt(40)));
  } else {
    draw->AddCircleFilled(ImVec2(a.x + pt(20), a.y + pt(20)), pt(20), p[2].u32());
    svg_icon(draw, Image{icon("movie"), p[7].u32()}, ImVec2(a.x + pt(8), a.y + pt(8)),
             ImVec2(a.x + pt(32), a.y + pt(32)));
  }
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, a.y + pt(2)));
  show_channel_text(p, c);
  ImGui::PopStyleVar();
}

void show_task_status(const Palette& p, const YouTubeState& s) {
  status_row(p, task_status_text(s.task_kind, s.stopping));
}

// A failed link in the account window leaves its error in account_message.
void show_links(std::span<const LinkSpec> links, YouTubeState& s, const YouTubeContext& ctx, const Palette& p) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(16, 6));
  WrapRow row;
  for (const LinkSpec& l : links)
    if (link_in_row(p, l, row)) open_into(ctx, l.url, s.account_message);
  ImGui::PopStyleVar();
}

void show_privacy_notice(YouTubeState& s, const YouTubeContext& ctx, const Palette& p) {
  text(p, 7, kDataUseNotice, false, kSmallSize);
  vgap(4);
  show_links(provider_links(), s, ctx, p);
}

void show_account_buttons(YouTubeState& s, const YouTubeContext& ctx, const Palette& p) {
  const AccountButtons b = account_buttons(s);
  WrapRow row;
  if (b.sign_in_shown &&
      text_button(p, "Войти через Google", "velko-youtube-sign-in", b.sign_in_enabled, true, &row))
    begin_task(s, TaskKind::SignIn, ctx.connect(s.client, true));
  if (b.cancel_shown && text_button(p, "Отмена", "velko-youtube-cancel", b.cancel_enabled, false, &row)) {
    // stopping disables Cancel and switches the status text to the stopping text until the task
    // ends.
    cancel_youtube_task(s);
    s.stopping = true;
  }
  if (b.disconnect_shown && text_button(p, "Отключить Google", "velko-youtube-revoke", true, false, &row)) {
    // The client is checked again here because disconnect_shown can be true with a channel but no
    // client.
    if (s.client) begin_task(s, TaskKind::Revoke, ctx.revoke(s.client));
  }
}

// Order: the channel part, a running task's status, the product links, the collapsible privacy
// section, the message, a separator, then the buttons.
void show_account_status(YouTubeState& s, const YouTubeContext& ctx, const Palette& p) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8, 6));
  switch (account_channel_part(s)) {
    case ChannelPart::Card:
      show_channel_card(p, *s.channel);
      break;
    case ChannelPart::SignInPrompt: {
      text(p, 7, "Войдите через Google, чтобы подключить канал.");
      ImGui::PushFont(font(kBodySize));
      ImGui::PushStyleColor(ImGuiCol_Text, p[6].vec4());
      // Writes consent_given directly; account_buttons enables sign-in only while it is ticked.
      ImGui::Checkbox("Принимаю условия и политику Velko##velko-youtube-consent", &s.consent_given);
      ImGui::PopStyleColor();
      ImGui::PopFont();
      // Reports the value after this frame's click, and as activated when the click changed it
      // this frame.
      AccessNode node{AccessRole::Button, "Принимаю условия и политику Velko", ui_enabled(), s.consent_given,
                      ImGui::IsItemEdited()};
      node.min = ImGui::GetItemRectMin();
      node.max = ImGui::GetItemRectMax();
      access_report(std::move(node));
      break;
    }
    case ChannelPart::NoClient:
      text(p, 7, youtube::kNoClientMessage);
      break;
    case ChannelPart::Nothing:
      break;
  }
  if (s.task) show_task_status(p, s);
  show_links(product_links(), s, ctx, p);
  ImGui::PushFont(font(kBodySize));
  ImGui::PushStyleColor(ImGuiCol_Text, p[6].vec4());
  ImGui::PushStyleColor(ImGuiCol_Header, p[2].vec4());
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, p[3].vec4());
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, p[4].vec4());
  // The header keeps its own open state under its ID between frames.
  const bool open = ImGui::CollapsingHeader("Конфиденциальность и условия##velko-youtube-privacy");
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
  {
    AccessNode node{AccessRole::Button, "Конфиденциальность и условия", ui_enabled(), open};
    node.min = ImGui::GetItemRectMin();
    node.max = ImGui::GetItemRectMax();
    access_report(std::move(node));
  }
  if (open) show_privacy_notice(s, ctx, p);
  if (s.account_message) text(p, 12, *s.account_message);
  separator(p);
  show_account_buttons(s, ctx, p);
  ImGui::PopStyleVar();
}

void show_channel_section(YouTubeState& s, const YouTubeContext& ctx, const Palette& p, bool auto_running) {
  // The whole account area is disabled while the auto scenario runs, and the note under it says
  // why.
  if (auto_running) ImGui::BeginDisabled();
  show_account_status(s, ctx, p);
  if (auto_running) ImGui::EndDisabled();
  if (auto_running) text(p, 8, "Сценарий «Авто» использует YouTube.");
}

// --- The upload window's pieces ---

void show_progress(const Palette& p, std::uint64_t sent, std::uint64_t total) {
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, p[9].vec4());
  ImGui::PushStyleColor(ImGuiCol_FrameBg, p[2].vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, pt(4));
  const float f = upload_progress_fraction(sent, total);
  ImGui::ProgressBar(f, ImVec2(-FLT_MIN, pt(8)), "");
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  // Reported as a slider that is always disabled, with the fraction as its value.
  AccessNode node{AccessRole::Slider, "Прогресс загрузки", false};
  node.value = f;
  access_report(std::move(node));
  text(p, 7, upload_progress_label(sent, total), false, kSmallSize);
}

void show_upload_waiting(const Palette& p) { status_row(p, "Проверяем канал и начинаем загрузку…"); }

// Neither option is selected while audience is empty, because comparing an empty optional with a
// bool is false.
void show_audience_choice(YouTubeState& s, const Palette& p) {
  ImGui::PushFont(font(kBodySize));
  ImGui::PushStyleColor(ImGuiCol_Text, p[6].vec4());
  WrapRow row;
  row.next(ImGui::CalcTextSize("Аудитория:").x);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Аудитория:");
  const std::array<std::pair<const char*, bool>, 2> options{{{"Не для детей", false}, {"Для детей", true}}};
  for (const auto& [label, value] : options) {
    // The radio's width is its label, plus one frame height for the circle, plus the inner spacing
    // between them.
    row.next(ImGui::CalcTextSize(label).x + ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x);
    const bool on = s.audience == value;
    ImGui::PushID(label);
    const bool clicked = ImGui::RadioButton(label, on);
    ImGui::PopID();
    if (clicked) s.audience = value;
    AccessNode node{AccessRole::Button, label, ui_enabled(), on, clicked};
    node.min = ImGui::GetItemRectMin();
    node.max = ImGui::GetItemRectMax();
    access_report(std::move(node));
  }
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void show_upload_privacy(YouTubeState& s, const Palette& p) {
  ImGui::PushFont(font(kBodySize));
  ImGui::PushStyleColor(ImGuiCol_Text, p[6].vec4());
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Доступ:");
  ImGui::SameLine();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  show_privacy_combo("youtube_privacy", s.form.privacy, kUploadPrivacyOrder);
}

bool text_field(std::string_view id, std::string& value, std::string_view hint, bool multiline) {
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::PushFont(font(kBodySize));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, pt(8, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, pt(6));
  const std::string hint_text(hint);
  bool edited = false;
  if (multiline) {
    // The toolkit's multi-line field has no hint: it is drawn over the empty field.
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2;
    // The buffer size passed is capacity()+1, which counts the string's terminating character; the
    // resize callback receives &value. The field is four text lines tall plus padding.
    edited = ImGui::InputTextMultiline("##f", value.data(), value.capacity() + 1, ImVec2(-FLT_MIN, h),
                                       ImGuiInputTextFlags_CallbackResize, grow_string, &value);
    // The hint is drawn only while the field is empty and not being edited.
    if (value.empty() && !ImGui::IsItemActive()) {
      const ImVec2 pad = ImGui::GetStyle().FramePadding;
      ImGui::GetWindowDrawList()->AddText(ImVec2(a.x + pad.x, a.y + pad.y),
                                          ImGui::GetColorU32(ImGuiCol_TextDisabled), hint_text.c_str());
    }
  } else {
    ImGui::SetNextItemWidth(-FLT_MIN);
    edited = ImGui::InputTextWithHint("##f", hint_text.c_str(), value.data(), value.capacity() + 1,
                                      ImGuiInputTextFlags_CallbackResize, grow_string, &value);
  }
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
  // Reported with the hint as its label and the current text as its value.
  AccessNode node{AccessRole::TextField, hint_text, ui_enabled()};
  node.text = value;
  node.min = ImGui::GetItemRectMin();
  node.max = ImGui::GetItemRectMax();
  access_report(std::move(node));
  ImGui::PopID();
  return edited;
}

void show_upload_section(YouTubeState& s, const YouTubeContext& ctx, const Palette& p) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, pt(8, 6));
  if (s.upload_file) {
    const std::string name = file_name_text(*s.upload_file);
    if (!name.empty()) text(p, 7, "Файл: " + name);
  }
  if (s.channel) {
    text(p, 6, "Канал: " + s.channel->title, true);
    mono_text(p, 8, "ID: " + s.channel->id);
  }
  separator(p);
  const bool busy = uploading(s);
  // A finished result for the current file replaces the form with the link.
  if (const youtube::UploadedVideo* result = find_upload_result(s)) {
    text(p, 9, "Видео загружено", true);
    const std::string link = result->link;  // the list may change when the link is clicked
    if (link_button(p, link, "velko-youtube-watch-link")) open_into(ctx, link, s.upload_message);
    if (result->privacy) text(p, 7, fmt::format("Доступ: {}", youtube::privacy_label(*result->privacy)));
  } else {
    text(p, 6, "Данные ролика", true);
    // While uploading, the form is shown as read-only text, followed by the waiting spinner until
    // the first Progress event arrives.
    if (busy) {
      text(p, 7, "Название: " + s.form.title);
      text(p, 7, "Описание: " + s.form.description);
      text(p, 7, s.form.made_for_kids ? "Аудитория: для детей" : "Аудитория: не для детей");
      text(p, 7, fmt::format("Доступ: {}", youtube::privacy_label(s.form.privacy)));
      if (!s.progress)
        show_upload_waiting(p);
      else
        show_progress(p, s.progress->first, s.progress->second);
      if (s.stopping) text(p, 8, "Остановка…");
    } else {
      text_field("velko-youtube-title", s.form.title, "Название", false);
      text_field("velko-youtube-description", s.form.description, "Описание", true);
      show_audience_choice(s, p);
      show_upload_privacy(s, p);
      // A validation error is shown under the form; upload_buttons disables Upload for the same
      // failure.
      if (Status v = youtube::validate_video_metadata(s.form); !v) text(p, 12, v.error());
      if (s.progress) show_progress(p, s.progress->first, s.progress->second);
    }
    // The terms note is shown only when an upload can be started from here: a channel is connected
    // and nothing is uploading.
    if (s.channel && !busy) {
      vgap(8);
      if (show_terms_note(p)) open_into(ctx, kYouTubeTermsUrl, s.upload_message);
    }
  }
  if (s.upload_message) text(p, 12, *s.upload_message);
  ImGui::PopStyleVar();
}

void show_upload_buttons(YouTubeState& s, const YouTubeContext& ctx, const Palette& p, bool auto_running) {
  const UploadButtons b = upload_buttons(s, auto_running);
  WrapRow row;
  if (text_button(p, b.main_label, "velko-youtube-main", b.main_enabled, true, &row)) {
    switch (b.main) {
      case UploadMainButton::CopyLink:
        // The result is looked up again, as the main button's kind was chosen before the click.
        if (const youtube::UploadedVideo* r = find_upload_result(s)) {
          ctx.copy_text(r->link);
          // Changes the label to the copied text. set_upload_file clears this flag for the next
          // file.
          s.link_copied = true;
        }
        break;
      case UploadMainButton::Upload:
        start_panel_upload(s, ctx);
        break;
      case UploadMainButton::ConnectChannel:
        // Hands over to the account window, which show_youtube_windows prefers on the next frame.
        s.account_window_open = true;
        break;
    }
  }
  if (b.cancel_shown && text_button(p, "Отмена", "velko-youtube-upload-cancel", b.cancel_enabled, false, &row)) {
    cancel_youtube_task(s);
    s.stopping = true;
  }
  if (text_button(p, "Закрыть", "velko-youtube-upload-close", b.close_enabled, false, &row))
    s.upload_window_open = false;
}

// The shared frame of both windows; `body` draws the scroll area's content and
// `footer` the row under it. Returns whether the window asked to close.
template <class Body, class Footer>
bool modal_window(std::string_view id, std::string_view title, float width, bool close_enabled, float footer_h,
                  const Palette& p, Body body, Footer footer) {
  // open_modal is called every frame, and the window is re-placed every frame.
  const std::string popup_id(id);
  open_modal(popup_id);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float margin = pt(kMargin);
  // A window that grows (its privacy section opened, a message come) keeps its top edge.
  place_modal(popup_id);
  // Fixed width including the margins; a height of 0 lets the window fit its content.
  ImGui::SetNextWindowSize(ImVec2(pt(width) + 2 * margin, 0), ImGuiCond_Always);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, p[1].vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, p[5].vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, pt(1));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, pt(16));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin, margin));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoResize;
  bool keep_open = true;
  bool escape = false;
  // The backdrop is the style's modal dimming: black at alpha 120.
  if (ImGui::BeginPopupModal(popup_id.c_str(), nullptr, flags)) {
    // The popup styles apply only to the popup window itself and are popped at once. The else
    // branch pops the same counts, so the stack balances whether or not the popup opens.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    {
      // keep_open is handed to the scope; a false value in it at the end of the frame makes the
      // function report a close.
      ClosableScope scope(&keep_open);
      const float top = ImGui::GetCursorScreenPos().y;
      show_side_section_header(title, p, close_enabled);
      separator(p);
      const float used = ImGui::GetCursorScreenPos().y - top;
      // Caps the scroll area's height. Example: a work area 800 points tall, a header of 50 and a
      // footer of 46 give 800 − 56 − 50 − 46 = 648. The cap never goes below 40 points.
      const float content_max = std::max(0.0f, vp->WorkSize.y - pt(56));
      const float scroll_max = std::max(pt(40), content_max - used - pt(footer_h));
      // Fixed width, with the height growing with the content (AutoResizeY) up to scroll_max,
      // after which it scrolls.
      ImGui::SetNextWindowSizeConstraints(ImVec2(pt(width), 0), ImVec2(pt(width), scroll_max));
      ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
      const std::string child_id = popup_id + "-scroll";
      // Tab goes on into the links and buttons as if the scroll area were not
      // there, not to one outline around it that only Enter goes into.
      if (ImGui::BeginChild(child_id.c_str(), ImVec2(pt(width), 0), ImGuiChildFlags_AutoResizeY,
                            ImGuiWindowFlags_NavFlattened)) {
        body();
        request_frame_while_refitting();
      }
      ImGui::EndChild();
      ImGui::PopStyleColor();
      footer();
    }
    // The toolkit closes an open list on Escape before the window looks at the
    // key, so a list open in the last frame keeps that Escape for itself.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID above_key = ImGui::GetID("##velko-popup-above");
    request_frame_while_refitting();
    // The window is the topmost modal, and nothing (such as the privacy list) is open above it.
    const bool top = modal_on_top();
    // Escape counts only if it is pressed this frame (not repeated), this window is on top, and
    // nothing was above it in the last frame.
    escape = top && !storage->GetBool(above_key, false) && ImGui::IsKeyPressed(ImGuiKey_Escape, false);
    // Saved under this window's ID and read on the next frame.
    storage->SetBool(above_key, !top);
    ImGui::EndPopup();
  } else {
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
  }
  return !keep_open || escape;
}

}  // namespace

// Spans over the static arrays, valid for the whole program.
std::span<const LinkSpec> product_links() { return kProductLinks; }
std::span<const LinkSpec> provider_links() { return kProviderLinks; }

// The channel comes first, even without a client. With no channel and a task running, nothing is
// shown here because the status row speaks for the task.
ChannelPart account_channel_part(const YouTubeState& s) {
  if (s.channel) return ChannelPart::Card;
  if (!s.client) return ChannelPart::NoClient;
  if (!s.task) return ChannelPart::SignInPrompt;
  return ChannelPart::Nothing;
}

AccountButtons account_buttons(const YouTubeState& s) {
  AccountButtons b;
  // Sign-in is offered only with a client and no channel. It is enabled only when no task runs and
  // consent is ticked.
  b.sign_in_shown = !s.channel && s.client;
  b.sign_in_enabled = b.sign_in_shown && !s.task && s.consent_given;
  // Only a sign-in can be cancelled from the account window; an upload is cancelled from its own
  // window.
  b.cancel_shown = s.task && s.task_kind == TaskKind::SignIn;
  b.cancel_enabled = b.cancel_shown && !s.stopping;
  // Disconnect appears when idle with a channel, or with a client and a message, so access can be
  // revoked after a failed sign-in.
  b.disconnect_shown = !s.task && (s.channel || (s.client && s.account_message));
  return b;
}

bool uploading(const YouTubeState& s) { return s.task && s.task_kind == TaskKind::Upload; }

// Main button priority: a finished result for the current file, then a connected channel, then
// connecting one. Upload needs no auto run, no task, a file, a chosen audience and valid metadata.
// Close is disabled only while uploading.
UploadButtons upload_buttons(const YouTubeState& s, bool auto_running) {
  UploadButtons b;
  const bool busy = uploading(s);
  if (find_upload_result(s)) {
    b.main = UploadMainButton::CopyLink;
    b.main_label = s.link_copied ? "Ссылка скопирована" : "Копировать ссылку";
  } else if (s.channel) {
    b.main = UploadMainButton::Upload;
    b.main_label = "Загрузить на YouTube";
    b.main_enabled = !auto_running && !s.task && s.upload_file && s.audience &&
                     youtube::validate_video_metadata(s.form).ok();
  } else {
    b.main = UploadMainButton::ConnectChannel;
    b.main_label = "Подключить канал";
  }
  b.cancel_shown = busy;
  b.cancel_enabled = busy && !s.stopping;
  b.close_enabled = !busy;
  return b;
}

// A total of zero gives 0. Otherwise the ratio is clamped: 3,000,000 of 12,000,000 gives 0.25, and
// a sent count above the total gives 1.
float upload_progress_fraction(std::uint64_t sent, std::uint64_t total) {
  if (total == 0) return 0.0f;
  return std::clamp(static_cast<float>(sent) / static_cast<float>(total), 0.0f, 1.0f);
}

// Decimal megabytes to one place: 3,000,000 and 12,500,000 give "3.0 / 12.5".
std::string upload_progress_label(std::uint64_t sent, std::uint64_t total) {
  return fmt::format("{:.1f} / {:.1f} МБ", static_cast<double>(sent) / 1e6, static_cast<double>(total) / 1e6);
}

void start_panel_upload(YouTubeState& s, const YouTubeContext& ctx) {
  // Does nothing unless a client, a file, a chosen audience and a channel are all present.
  if (!s.client || !s.upload_file || !s.audience || !s.channel) return;
  // Stored in the form too, so the read-only view shown during the upload shows the chosen
  // audience.
  s.form.made_for_kids = *s.audience;
  youtube::VideoMetadata m;
  m.title = s.form.title;
  m.description = s.form.description;
  m.made_for_kids = *s.audience;
  m.notify_subscribers = s.form.notify_subscribers;
  m.privacy = s.form.privacy;
  begin_task(s, TaskKind::Upload, ctx.upload(s.client, s.channel->id, *s.upload_file, std::move(m)));
}

bool link_button(const Palette& p, std::string_view t, std::string_view id) {
  ImGui::PushFont(font(kBodySize));
  const std::string label(t);
  const ImVec2 size = ImGui::CalcTextSize(label.c_str());
  const ImVec2 a = ImGui::GetCursorScreenPos();
  ImGui::PushID(id.data(), id.data() + id.size());
  // At least 1 wide, so an empty label still makes a valid item. The text and underline are drawn
  // by hand over the invisible button.
  const bool clicked = ImGui::InvisibleButton("##link", ImVec2(std::max(size.x, 1.0f), size.y));
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered();
  const bool live = ui_enabled();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const Rgba colour = live ? p[9] : p[8];
  draw->AddText(a, colour.u32(), label.c_str());
  if (hovered && live) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    draw->AddLine(ImVec2(a.x, a.y + size.y), ImVec2(a.x + size.x, a.y + size.y), colour.u32(), pt(1));
  }
  if (item_shows_keyboard_focus()) draw_focus_ring(draw, a, ImVec2(a.x + size.x, a.y + size.y), p, 2.0f, 4.0f);
  ImGui::PopFont();
  // Clicks count, and are reported, only when ui_enabled.
  AccessNode node{AccessRole::Button, label, live, std::nullopt, clicked && live};
  node.min = ImGui::GetItemRectMin();
  node.max = ImGui::GetItemRectMax();
  access_report(std::move(node));
  return clicked && live;
}

bool show_privacy_combo(const char* id_salt, Privacy& current, std::span<const Privacy> offered) {
  bool chosen = false;
  const std::string shown(youtube::privacy_label(current));
  ImGui::PushID(id_salt);
  ImGui::PushFont(font(kBodySize));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, pt(6));
  ImGui::SetNextItemWidth(pt(160));
  const bool open = ImGui::BeginCombo("##privacy", shown.c_str());
  // Measured from the closed box before its list is drawn, but reported after the list's items.
  AccessNode box{AccessRole::Button, shown, ui_enabled(), std::nullopt};
  box.min = ImGui::GetItemRectMin();
  box.max = ImGui::GetItemRectMax();
  if (open) {
    for (Privacy v : offered) {
      const std::string label(youtube::privacy_label(v));
      const bool is_current = v == current;
      // Items are told apart by their enum value, so labels need not be unique.
      ImGui::PushID(static_cast<int>(v));
      const bool picked = ImGui::Selectable(label.c_str(), is_current);
      ImGui::PopID();
      // Keyboard focus starts on the current choice when the list opens.
      if (is_current) ImGui::SetItemDefaultFocus();
      AccessNode node{AccessRole::Button, label, true, is_current, picked};
      node.min = ImGui::GetItemRectMin();
      node.max = ImGui::GetItemRectMax();
      access_report(std::move(node));
      if (picked) {
        current = v;
        chosen = true;
      }
    }
    ImGui::EndCombo();
  }
  ImGui::PopStyleVar();
  ImGui::PopFont();
  ImGui::PopID();
  access_report(std::move(box));
  return chosen;
}

bool show_terms_note(const Palette& p) {
  static constexpr std::string_view kBefore = "Нажимая кнопку загрузки, вы подтверждаете, что ролик соответствует";
  static constexpr std::string_view kAfter =
      "и правилам сообщества. Соблюдайте авторские права и право на частную жизнь.";
  ImGui::PushFont(font(kSmallSize));
  ImGui::PushStyleColor(ImGuiCol_Text, p[8].vec4());
  const float space = ImGui::CalcTextSize(" ").x;
  // The horizontal item spacing equals one space's width, so the SameLine gap between words reads
  // as a space.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(space, pt(2)));
  WrapRow row;
  // Places each space-separated word as its own item through the shared row, so the note wraps
  // word by word around the inline link.
  auto words = [&](std::string_view t) {
    std::size_t i = 0;
    while (i < t.size()) {
      std::size_t j = t.find(' ', i);
      if (j == std::string_view::npos) j = t.size();
      const std::string w(t.substr(i, j - i));
      row.next(ImGui::CalcTextSize(w.c_str()).x);
      ImGui::TextUnformatted(w.c_str());
      i = j + 1;
    }
  };
  words(kBefore);
  ImGui::PopStyleColor();
  // The link takes its place in the row before it is drawn, like each word.
  row.next(ImGui::CalcTextSize("Условиям YouTube").x);
  ImGui::PopFont();
  ImGui::PushFont(font(kSmallSize));
  // The link keeps the note's size: link_button draws in body size, so the small
  // note draws its own link here.
  const std::string link = "Условиям YouTube";
  const ImVec2 size = ImGui::CalcTextSize(link.c_str());
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("##velko-terms-link", size) && ui_enabled();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddText(a, p[9].u32(), link.c_str());
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    draw->AddLine(ImVec2(a.x, a.y + size.y), ImVec2(a.x + size.x, a.y + size.y), p[9].u32(), pt(1));
  }
  AccessNode node{AccessRole::Button, link, ui_enabled(), std::nullopt, clicked};
  node.min = ImGui::GetItemRectMin();
  node.max = ImGui::GetItemRectMax();
  access_report(std::move(node));
  ImGui::PushStyleColor(ImGuiCol_Text, p[8].vec4());
  words(kAfter);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::PopFont();
  // The whole sentence is also reported as one label, besides the separate words and the link.
  access_report(AccessNode{AccessRole::Label, std::string(kBefore) + " " + link + " " + std::string(kAfter)});
  return clicked;
}

void show_youtube_windows(YouTubeState& s, const YouTubeContext& ctx, const Palette& p, bool auto_running) {
  // The account window wins when both flags are set; the other modal is closed so only one stays
  // open.
  if (s.account_window_open) {
    close_modal(kUploadWindowId);
    const bool close = modal_window(
        kAccountWindowId, "Канал YouTube", kAccountWidth, true, 0, p,
        [&] { show_channel_section(s, ctx, p, auto_running); }, [] {});
    if (close) {
      s.account_window_open = false;
      close_modal(kAccountWindowId);
    }
  } else if (s.upload_window_open) {
    close_modal(kAccountWindowId);
    // Computed before drawing, so the close button follows the state as it stood when the frame
    // began.
    const bool busy = uploading(s);
    const bool close = modal_window(
        kUploadWindowId, "Загрузка на YouTube", kUploadWidth, !busy, kFooter, p,
        [&] { show_upload_section(s, ctx, p); },
        [&] {
          separator(p);
          show_upload_buttons(s, ctx, p, auto_running);
        });
    // Nothing closes the window while its upload runs.
    if (close && !uploading(s)) {
      s.upload_window_open = false;
      close_modal(kUploadWindowId);
    }
  } else {
    close_modal(kAccountWindowId);
    close_modal(kUploadWindowId);
  }
}

}  // namespace velko::ui
