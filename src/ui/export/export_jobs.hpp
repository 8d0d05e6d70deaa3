#pragma once
// The jobs panel: every export job of this run, newest first, with its state,
// progress, remaining time and the actions that fit its state.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <span>

#include "export/queue.hpp"
#include "ui/export/export_state.hpp"
#include "ui/style.hpp"

namespace velko::ui {

// While the pointer rests on the panel, the list keeps the height it had, and
// the card under the pointer keeps its place whatever comes or grows above it.
struct JobsPin {
  float list_height = 0;          // the list's height when the pointer came to rest
  std::uint64_t job_id = 0;       // the card under the pointer; 0: none
  float card_top = 0;             // where that card's top stays (toolkit y)
  bool list_scrollbar = false;    // the list showed its scroll bar
};

// What the panel drew, for the next frame's pin.
struct JobsPanelDrawn {
  bool shown = false;
  ImRect panel;           // the header and the list
  float list_height = 0;  // 0 while the list is folded
  bool list_scrollbar = false;
  // The card under the pointer: its job, the part of it in view and its top.
  std::uint64_t card_job_id = 0;
  ImRect card;
  float card_top = 0;
};

// The most the list takes of the window's height, in points.
inline constexpr float kJobsListMost = 80;

// Draws nothing and returns nothing without jobs; otherwise the last action
// asked in this frame. The list is at most `list_most` high (toolkit units;
// below 0: kJobsListMost points).
std::optional<ExportAction> show_export_jobs(const Palette& p, std::span<const exporting::ExportJob> jobs,
                                             const JobsPin* pin = nullptr, JobsPanelDrawn* drawn = nullptr,
                                             float list_most = -1);

// The panel's heights before it is drawn at the cursor, its list `width`
// wide (toolkit units): the header with the space below it, and, while the
// list is unfolded, every card and the newest card.
struct JobsPanelSize {
  float header = 0;
  float cards = 0;
  float first_card = 0;
};
JobsPanelSize jobs_panel_size(std::span<const exporting::ExportJob> jobs, float width);

}  // namespace velko::ui
