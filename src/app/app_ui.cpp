// One painted frame of the main window: the title bar, the library panel, the
// workspace with its editing dock, the export window and the other windows, and
// the requests they hand back, carried out in the same frame.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "platform/window_frame.hpp"
#include "ui/export/export_window.hpp"
#include "ui/layout.hpp"
#include "ui/modal.hpp"
#include "ui/stay_banner.hpp"
#include "ui/tab_ring.hpp"
#include "ui/title_bar.hpp"
#include "ui/widgets.hpp"
#include "ui/workspace/segments_panel.hpp"
#include "ui/workspace/workspace_status.hpp"

namespace velko::app {

namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoScrollbar;

constexpr const char* kExportWindowId = "velko-export-settings";

}  // namespace

// The requests of one pass; each is empty when the pass starts.
struct App::UiSlots {
  std::optional<ui::TitleBarAction> title;
  std::optional<ui::LibraryAction> library;
  media::PlayerAction transport = media::PlayerAction::none();
  std::optional<ui::ExportAction> export_action;
  bool hide_problems = false;
};

BlockingWindow shown_blocking_window(const BlockingFlags& open) {
  if (open.youtube_account) return BlockingWindow::YouTubeAccount;
  if (open.youtube_upload) return BlockingWindow::YouTubeUpload;
  if (open.explorer_dialog) return BlockingWindow::ExplorerDialog;
  if (open.export_window) return BlockingWindow::Export;
  return BlockingWindow::None;
}

BlockingWindow App::shown_blocking_window() const {
  return app::shown_blocking_window(BlockingFlags{youtube_state.account_window_open, youtube_state.upload_window_open,
                                                  explorer_dialog.open, export_window_open});
}

bool App::blocking_window_open() const { return shown_blocking_window() != BlockingWindow::None; }

const ui::ExplorerOps& App::explorer_ops() const {
  return deps_.explorer_ops ? *deps_.explorer_ops : ui::real_explorer_ops();
}

void App::ui(Frame& frame) {
  drawn_ = {};  // of a frame drawn twice, the pass shown counts
  const bool blocked = blocking_window_open();
  // Dropped files are taken once; while a window covers the main one they are
  // not imported (the Windows drop target refuses them then).
  if (drop_target) drop_target->set_accepting(!blocked);
  if (!blocked) {
    std::vector<std::filesystem::path> paths = take_drops(frame);
    if (!paths.empty()) queue_import(std::move(paths), false);
  } else {
    frame.dropped_files.clear();
  }

  {
    media::PlayerContext ctx = player_context();
    media::update_player(player, ctx, tools);
  }

  // Why a close was refused: its strip's room is taken before anything is laid out.
  std::optional<ui::StayStripLayout> stay_strip;
  if (stayed_for_hand_over) stay_strip = ui::reserve_stay_strip(kStayedOpenLine);

  UiSlots slots;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ui::tab_ring_begin();
  float top = vp->Pos.y + show_title_bar_panel(frame, blocked, slots);
  if (slots.title) carry_out_title_bar_action(*slots.title);

  // The Auto settings strip (a selected item and a connected channel) sits below the title bar.
  top += show_auto_strip(ImVec2(vp->Pos.x, top), vp->Size.x);

  const float panel_w = show_library_panel(top, blocked, slots);
  if (slots.library) apply_library_action(*slots.library);

  // The work area ends above the line of a refused close, when it shows.
  show_central_panel(frame, ImVec2(vp->Pos.x + panel_w, top),
                     ImVec2(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y), blocked, slots);
  // The panels are one window to the keyboard: Tab goes on from one into the next.
  static constexpr const char* kTabOrder[] = {"velko-title-bar", "velko-auto-settings", "velko-library-panel",
                                              "velko-central"};
  ui::tab_ring_end(kTabOrder);

  if (slots.hide_problems) {
    startup_notice.reset();
    notices.clear();
    import_failures.clear(released_);  // a million lines are freed over the next frames
  }
  if (slots.transport.kind != media::PlayerAction::Kind::None) perform_transport(slots.transport);
  if (slots.export_action) run_export_action(std::move(*slots.export_action));

  // Windows opened earlier in this frame count.
  if (!blocking_window_open()) show_drop_overlay();
  show_export_window();
  show_other_windows();
  // Over every window: why a close was refused, in the frame after it.
  if (stay_strip) ui::show_stay_strip(palette, kStayedOpenLine, *stay_strip);

  const bool now = blocking_window_open();
  platform::set_blocking_window_open(now);
  // The next frame applies the window rule at once.
  if (now != blocked) repaint_.request();
}

float App::show_title_bar_panel(Frame& frame, bool blocked, UiSlots& slots) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float bar_h = std::min(ui::pt(ui::kTitleBarHeight), vp->Size.y);
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(ImVec2(vp->Size.x, bar_h));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette.surface.vec4());
  if (ImGui::Begin("velko-title-bar", nullptr, kPanelFlags)) {
    ui::BlockedScope off(blocked);
    ui::YouTubeButtonContent youtube{"Подключить YouTube", {}};
    if (youtube_state.channel) {
      youtube.label = youtube_state.channel->title;
      youtube.avatar = youtube_state.channel->avatar;
    }
    const bool export_available = selected.has_value() && tools.has_value();
    slots.title =
        ui::show_title_bar(vp->Pos, vp->Size.x, bar_h, palette, light_theme, export_available, youtube, frame.window);
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  return bar_h;
}

void App::carry_out_title_bar_action(const ui::TitleBarAction& action) {
  using K = ui::TitleBarAction::Kind;
  switch (action.kind) {
    case K::StartAuto: {
      const bool have = selected && *selected < library.size();
      ui::start_auto_scenario(auto_scenario, youtube_state, have ? &library[*selected] : nullptr,
                              have && *selected < segment_lists.size() ? &segment_lists[*selected] : nullptr, tools,
                              export_queue);
      break;
    }
    case K::OpenExportWindow:
      export_message.reset();
      export_window_open = true;
      break;
    case K::ToggleLogWindow:
      log_window_open = !log_window_open;
      break;
    case K::OpenExplorerDialog:
      ui::toggle_explorer_dialog(explorer_dialog, explorer_ops());
      break;
    case K::ToggleYouTubeWindow:
      youtube_state.account_window_open = !youtube_state.account_window_open;
      break;
    case K::OpenReportForm:
      open_link(settings.report_form_url);
      break;
    case K::ToggleTheme:
      toggle_theme();
      break;
  }
}

float App::show_library_panel(float top, bool blocked, UiSlots& slots) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float height = std::max(vp->WorkPos.y + vp->WorkSize.y - top, 0.0f);
  {
    ui::BlockedScope off(blocked);
    slots.library = ui::show_library_side_panel(ImVec2(vp->Pos.x, top), height, palette, library, selected);
  }
  return std::min(ui::library_side_panel_width(), vp->Size.x);
}

void App::show_central_panel(Frame& frame, ImVec2 min, ImVec2 max, bool blocked, UiSlots& slots) {
  const ImVec2 size(std::max(max.x - min.x, 0.0f), std::max(max.y - min.y, 0.0f));
  ImGui::SetNextWindowPos(min);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette[0].vec4());
  if (ImGui::Begin("velko-central", nullptr, kPanelFlags)) {
    ui::BlockedScope off(blocked);
    // Inner margin: 16 left, 8 right, 12 top and bottom.
    const ImVec2 in_min(min.x + ui::pt(16), min.y + ui::pt(12));
    const ImVec2 in_max(max.x - ui::pt(8), max.y - ui::pt(12));
    if (in_max.x > in_min.x && in_max.y > in_min.y) show_central_workspace(frame, in_min, in_max, slots);
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

void App::show_central_workspace(Frame& frame, ImVec2 min, ImVec2 max, UiSlots& slots) {
  const bool have = selected && *selected < library.size();
  const media::MediaInfo* media = have ? &library[*selected] : nullptr;
  ui::WorkspaceStatusInputs status{
      ui::RectF{min, max},
      import_progress(),
      ui::ProblemList{startup_notice, notices, import_failures},
      export_queue.jobs,
      palette,
      media,
      ui::preview_player(player),
      &status_memory,
  };
  // The editing dock at the bottom, as tall as its contents were when last
  // measured; a pass that finds another height is drawn again.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID height_id = ImGui::GetID("velko-editing-dock-height");
  const float avail_h = max.y - min.y;
  // In a short window the dock gives way to the least the area above needs
  // (the open video's name and some of its picture, the newest problem line,
  // the jobs' header) and scrolls what it holds.
  const float area_least = have ? ui::workspace_area_least(status) : 0.0f;
  const float dock_most = std::max(avail_h - area_least, 0.0f);
  const float content_wanted = storage->GetFloat(height_id, avail_h * 0.5f);
  const bool dock_scrolls = have && content_wanted > dock_most + 0.5f;
  const float dock_h = have ? std::clamp(content_wanted, 0.0f, dock_most) : 0.0f;
  const float dock_top = max.y - dock_h;
  const bool status_room = max.x > min.x && dock_top > min.y;

  // The status and the preview above the dock, drawn first: Tab takes the
  // controls as they stand on screen, the jobs at the top before the dock.
  if (status_room) {
    // In a child area of their own: its lines start at its left edge.
    ImGui::SetCursorScreenPos(min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    const bool shown =
        ImGui::BeginChild("velko-workspace", ImVec2(max.x - min.x, dock_top - min.y), ImGuiChildFlags_None,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                              ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NavFlattened);
    ImGui::PopStyleVar();
    status.region.max.y = dock_top;
    if (shown) show_workspace_area(status, slots);
    ImGui::EndChild();
  }
  if (!have) return;

  const float top_margin = ui::pt(8), right_margin = ui::pt(8);
  ImGui::SetCursorScreenPos(ImVec2(min.x, dock_top + top_margin));
  // The dock's area reaches as far down as the dock may grow, so that what it
  // holds is laid out by the room there is, not by the height last measured:
  // a strip squeezed by a stale height would measure short again.
  // Given way, it is as tall as it may be and scrolls.
  const ImVec2 dock_size(std::max(max.x - min.x - right_margin, 1.0f),
                         std::max((dock_scrolls ? dock_h : avail_h) - top_margin, 1.0f));
  float content_h = 0;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // Flattened, as the areas beside it: Tab walks from one area's controls into
  // the next, and a click on an area's empty space does not leave Tab stuck there.
  const ImGuiWindowFlags scrolling =
      dock_scrolls ? ImGuiWindowFlags_AlwaysVerticalScrollbar : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  if (ImGui::BeginChild("velko-editing-dock", dock_size, ImGuiChildFlags_None,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NavFlattened | scrolling)) {
    ui::SegmentList* list = *selected < segment_lists.size() ? &segment_lists[*selected] : nullptr;
    const media::PlayerAction a = ui::show_segments_panel(palette, *media, player, list);
    if (a.kind != media::PlayerAction::Kind::None) slots.transport = a;
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    content_h = w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y;
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  // Against the height measured last, not the one shown: a dock that gives
  // way is shorter than its content for as long as the window is short.
  const float wanted = std::min(content_h + top_margin, avail_h);
  if (std::fabs(wanted - content_wanted) > 0.5f) {
    storage->SetFloat(height_id, wanted);
    frame.discard("Fit the editing dock to its contents");
  }
}

void App::show_workspace_area(const ui::WorkspaceStatusInputs& in, UiSlots& slots) {
  ui::WorkspaceStatusResult r = ui::show_workspace_status(in);
  // Where hand-overs' results were drawn: a video in the preview's header,
  // a failure in its problem line.
  if (in.media) drawn_.media = in.media->path;
  drawn_.media_name = r.media_name;
  drawn_.notice_lines = std::move(r.notice_lines);
  if (r.player_action && r.player_action->kind != media::PlayerAction::Kind::None) slots.transport = *r.player_action;
  if (r.hide_problems) slots.hide_problems = true;
  if (r.export_action) slots.export_action = std::move(r.export_action);
}

void App::show_export_window() {
  if (export_window_open && (!selected || *selected >= library.size())) export_window_open = false;
  if (shown_blocking_window() != BlockingWindow::Export) {
    // Closed from elsewhere (a hand-over, a removed video), or waiting under
    // another blocking window: the toolkit's modal goes too.
    ui::close_modal(kExportWindowId);
    return;
  }
  const media::MediaInfo& media = library[*selected];
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const bool has_avx2 = avx2();

  const ui::SegmentList* list = *selected < segment_lists.size() ? &segment_lists[*selected] : nullptr;
  const bool segments_ok = ui::segments_valid(list ? list->segments : std::vector<ui::Segment>{}, media.duration_ms);

  ui::open_modal(kExportWindowId);
  // Another mode or a message changes its height: its top edge, with the mode tabs, stays.
  ui::place_modal(kExportWindowId);
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, ImVec4(0, 0, 0, 120.0f / 255.0f));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, palette[1].vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, palette[5].vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, ui::pt(12));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ui::pt(16, 16));
  if (ImGui::BeginPopupModal(kExportWindowId, nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    // The window edits the App's records in place; they are lent for the call.
    const ui::ExportMode mode_before = export_mode;
    ui::ExportWindowState state;
    state.mode = export_mode;
    state.segment_settings = std::move(segment_settings);
    state.join = std::move(join_list);
    state.split.settings = std::move(split_settings);
    state.split.interval_text = std::move(split_interval);
    state.message = std::move(export_message);
    state.open = true;
    const ui::ExportInputs in{
        palette,
        std::max(vp->WorkSize.y - ui::pt(56), 0.0f),
        segments_ok,
        ui::av1_available(encoders, media.width, media.height, has_avx2),
        &media,
        list ? list->segments.size() : 0,
        library,
        encoders,
        has_avx2,
        &join_view,
    };
    std::optional<ui::ExportAction> action;
    {
      ui::ClosableScope closable(&state.open);
      action = ui::show_export_section(state, in);
    }
    export_mode = state.mode;
    segment_settings = std::move(state.segment_settings);
    join_list = std::move(state.join);
    split_settings = std::move(state.split.settings);
    split_interval = std::move(state.split.interval_text);
    export_message = std::move(state.message);
    bool close = !state.open;

    // A primary click on the backdrop, or Escape, while this window is the
    // topmost modal (it holds no popup of its own); Escape closes it also while
    // one of its text fields is being edited.
    if (ui::modal_backdrop_clicked()) close = true;
    if (ui::modal_on_top() && ImGui::IsKeyPressed(ImGuiKey_Escape, false)) close = true;
    ui::request_frame_while_refitting();

    if (export_mode != mode_before) export_message.reset();
    // A handed-over Join shows in this window with its whole list.
    if (mode_before == ui::ExportMode::Join && join_view.ready()) drawn_.join_window = ui::drawn_window();
    if (action)
      run_export_action(std::move(*action));
    else if (close)
      export_window_open = false;
    ImGui::EndPopup();
  }
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(3);
  if (!export_window_open) ui::close_modal(kExportWindowId);
}

void App::show_other_windows() {
  ui::show_log_window(log_window_open, log, palette, repaint_);
  // Only the shown blocking window is drawn; one that waits keeps its state.
  if (shown_blocking_window() == BlockingWindow::ExplorerDialog)
    ui::show_explorer_dialog(explorer_dialog, palette, explorer_ops());
  else
    ui::close_modal(ui::kExplorerDialogId);
  show_youtube_windows();
  show_auto_window();
}

}  // namespace velko::app
