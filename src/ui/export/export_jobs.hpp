#pragma once
// The jobs panel: every export job of this run, newest first, with its state,
// progress, remaining time and the actions that fit its state.
#include <optional>
#include <span>

#include "export/queue.hpp"
#include "ui/export/export_state.hpp"
#include "ui/style.hpp"

namespace velko::ui {

// Draws nothing and returns nothing without jobs; otherwise the last action
// asked in this frame.
std::optional<ExportAction> show_export_jobs(const Palette& p, std::span<const exporting::ExportJob> jobs);

}  // namespace velko::ui
