#pragma once
// Tab goes round the main window's panels as round one window: past the last
// control of a panel it goes on to the first control of the next panel, and
// Shift+Tab before the first control to the last one of the panel before; from
// the last panel it comes back to the first. The toolkit by itself keeps Tab
// inside the panel that has the focus.
#include <span>

namespace velko::ui {

// Before the panels are drawn: a move decided in the last frame starts here.
void tab_ring_begin();
// After the panels, named in their Tab order: a Tab that would go round inside
// one of them moves on to its neighbour instead.
void tab_ring_end(std::span<const char* const> panels);

}  // namespace velko::ui
