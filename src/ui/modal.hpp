#pragma once
// The toolkit's modal windows as the program's blocking windows use them: each
// is opened at the root of the popup stack, so a newly shown one replaces the
// one before it, and each is closed by its own id when it is no longer shown.
#include <string_view>

namespace velko::ui {

// Opens the modal with this id unless it is open already. Call outside any window.
void open_modal(std::string_view id);
// Closes the modal with this id, with whatever is open above it; nothing when it is not open.
void close_modal(std::string_view id);
// Inside a modal: it is the topmost one and no popup (such as a list) is open above it.
bool modal_on_top();
// Inside a modal: a primary click in this frame began outside its rectangle.
bool modal_backdrop_clicked();
// Places the modal with this id for the frame; call just before it begins. It
// comes up centred in the main window. Once it has been shown at the size it
// fits to, a change of its height keeps its top edge where it is, so what lies
// under the pointer stays there; it moves up only as far as the bottom of the
// main window requires, and never above its top. Across, it stays centred.
void place_modal(std::string_view id);
// Inside a window the toolkit fits to its content (and centres by its size):
// what it holds in this frame differs from what it was fitted to, so its size
// and place change in the next frame. The loop is asked for that frame at once;
// otherwise a half-fitted window would stay on screen until the next input.
void request_frame_while_refitting();

}  // namespace velko::ui
